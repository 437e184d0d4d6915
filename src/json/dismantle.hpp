#pragma once
// Frees a JSON value without allocating. The JSON library's destructor moves a container's
// elements onto a vector it first reserves at the container's size; when memory has run out,
// that reservation throws inside a destructor and ends the process. Emptying containers leaf
// first leaves it nothing to reserve. Values the library reads nest at most kMaxJsonDepth
// levels, which bounds the recursion.
#include <exception>

#include <nlohmann/json.hpp>

namespace vantel_parlan::json {

inline void dismantle(nlohmann::ordered_json& value) noexcept {
    if (value.is_array()) {
        auto& items = value.get_ref<nlohmann::ordered_json::array_t&>();
        while (!items.empty()) {
            dismantle(items.back());
            items.pop_back();
        }
    } else if (value.is_object()) {
        auto& members = value.get_ref<nlohmann::ordered_json::object_t&>();
        while (!members.empty()) {
            dismantle(members.back().second);
            members.pop_back();
        }
    }
}

// Dismantles the value when the scope ends by an exception (or always, when asked), before the
// value's own destructor runs: declare it after the value it guards.
class DismantleGuard {
public:
    explicit DismantleGuard(nlohmann::ordered_json& value, bool always = false) noexcept
        : value_(value), exceptions_(always ? -1 : std::uncaught_exceptions()) {}
    DismantleGuard(const DismantleGuard&) = delete;
    DismantleGuard& operator=(const DismantleGuard&) = delete;
    ~DismantleGuard() {
        if (exceptions_ < 0 || std::uncaught_exceptions() > exceptions_) dismantle(value_);
    }

private:
    nlohmann::ordered_json& value_;
    int exceptions_;
};

}  // namespace vantel_parlan::json
