#pragma once
// Values with behaviour: macros, built-in functions, bound methods, namespaces, cyclers and the
// loop variable. Internal to the engine.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "jinja/value.hpp"

namespace vantel_parlan::jinja {

class Renderer;

// A failure while rendering; the renderer adds the template line. Used only inside the engine:
// the public functions turn it into an Error.
struct EvalError {
    std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw EvalError{std::move(message)}; }

struct CallArgs {
    ValueList args;
    KeywordArgs kwargs;
    // The keyword argument of that name, removed from the list, or undefined.
    Value take(std::string_view name);
    // Positional argument i, else the keyword argument of that name, else the fallback.
    Value get(std::size_t i, std::string_view name, Value fallback = {});
};

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    virtual std::string type_name() const = 0;
    virtual bool is_callable() const { return false; }
    virtual Value call(Renderer& renderer, CallArgs& args);
    virtual Value attribute(std::string_view name) const;
    // Only namespaces accept assignment.
    virtual bool set_attribute(std::string_view name, Value value);
    virtual std::string repr() const;
    // Drops the values this object holds; called when the render that made it ends, so that a
    // template cannot leak memory through reference cycles (a namespace holding itself).
    virtual void release() {}
};

// A function implemented in C++ (globals, loop.cycle, bound methods).
class NativeFunction : public Object {
public:
    using Fn = std::function<Value(Renderer&, CallArgs&)>;
    NativeFunction(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
    std::string type_name() const override { return "function"; }
    bool is_callable() const override { return true; }
    Value call(Renderer& renderer, CallArgs& args) override { return fn_(renderer, args); }
    std::string repr() const override { return "<function " + name_ + ">"; }

private:
    std::string name_;
    Fn fn_;
};

}  // namespace vantel_parlan::jinja
