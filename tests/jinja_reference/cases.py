"""The table of template cases, grouped by feature. Each case: group, name, template, vars,
optional options (trim_blocks/lstrip_blocks default on, as chat-template renderers set them) and
optional error_contains (a fragment the engine's error must contain; the case must fail)."""
import datetime

FIXED_NOW = datetime.datetime(2025, 3, 7, 9, 5, 3)

RAW_OFF = {"trim_blocks": False, "lstrip_blocks": False}
TRIM_ONLY = {"trim_blocks": True, "lstrip_blocks": False}
LSTRIP_ONLY = {"trim_blocks": False, "lstrip_blocks": True}
KEEP_NL = {"keep_trailing_newline": True}

CASES = []


def case(group, name, template, vars=None, options=None, error_contains=None):
    c = {"group": group, "name": name, "template": template, "vars": vars or {}}
    if options:
        c["options"] = options
    if error_contains:
        c["error_contains"] = error_contains
    CASES.append(c)


# ---------------------------------------------------------------- whitespace control
ws_templates = {
    "block_lines": "a\n  {% if x %}\n  b\n  {% endif %}\nc\n",
    "comment_line": "a\n  {# note #}\nb",
    "variable_line": "a\n  {{ x }}\nb",
    "minus_both": "a  {%- if x -%}  b  {%- endif -%}  c",
    "minus_vars": "a \n {{- x -}} \n b",
    "plus_left": "a\n  {%+ if x %}b{% endif %}\n",
    "plus_right": "{% if x +%}\nb{% endif %}",
    "for_lines": "<ul>\n{% for i in items %}\n  <li>{{ i }}</li>\n{% endfor %}\n</ul>\n",
    "crlf": "a\r\n{% if x %}\r\nb\r\n{% endif %}\r\nc\r\n",
    "cr_only": "a\r{{ x }}\rb",
    "tag_mid_line": "a {% if x %}b{% endif %} c\n  d",
    "start_of_template": "  {% if x %}y{% endif %}",
    "comment_minus": "a  {#- c -#}  b",
    "raw_block": "{% raw %}{{ not }} {% evaluated %}{% endraw %}",
    "raw_lines": "x\n  {% raw %}\n  {{ a }}\n  {% endraw %}\ny",
    "raw_minus": "a  {%- raw -%}  b  {%- endraw -%}  c",
    "trailing_two_newlines": "x\n\n",
    "only_newline": "\n",
    "tabs": "a\n\t{% if x %}\n\tb\n\t{% endif %}\n",
    "nested_blocks": "{% for i in items %}\n  {% if i > 1 %}\n    {{ i }}\n  {% endif %}\n{% endfor %}\n",
    "unicode_space": "a\n\u00a0{% if x %}b{% endif %}",
    "set_line": "  {% set y = 1 %}\n{{ y }}",
}
for opt_name, opts in [("chat", None), ("off", RAW_OFF), ("trim", TRIM_ONLY), ("lstrip", LSTRIP_ONLY), ("keepnl", KEEP_NL)]:
    for name, tpl in ws_templates.items():
        case("whitespace", f"{name}_{opt_name}", tpl, {"x": True, "items": [1, 2, 3]}, opts)

# ---------------------------------------------------------------- literals and printing
case("print", "none_true_false", "{{ none }} {{ None }} {{ true }} {{ True }} {{ false }}")
case("print", "ints", "{{ 0 }} {{ -5 }} {{ 1_000 }} {{ 0x1F }} {{ 0o17 }} {{ 0b101 }} {{ 9223372036854775807 }}")
case("print", "floats", "{{ 1.0 }} {{ 0.1 }} {{ 1e20 }} {{ 1.5e-5 }} {{ 1e16 }} {{ 1e15 }} {{ 0.0001 }} {{ 123456789.123 }} {{ 2.5e-10 }} {{ -0.0 }}")
case("print", "float_arith", "{{ 0.1 + 0.2 }} {{ 1 / 3 }} {{ 2 / 2 }} {{ 10 / 4 }} {{ 1e300 * 10 }}")
case("print", "float_vars", "{{ a }} {{ b }} {{ c }} {{ d }}", {"a": 3.14, "b": 100.0, "c": 1e-7, "d": 12345678901234567890.0})
case("print", "strings", "{{ 'single' }} {{ \"double\" }} {{ 'it\\'s' }} {{ 'a\\nb' }} {{ 'tab\\there' }} {{ '\\u00e9\\x41' }}")
case("print", "adjacent_strings", "{{ 'a' 'b' \"c\" }}")
case("print", "list_repr", "{{ [1, 'a', none, true, 1.5, [2], {'k': 'v'}] }}")
case("print", "tuple_repr", "{{ (1, 2) }} {{ (1,) }} {{ () }} {{ 1, 2 }}")
case("print", "dict_repr", "{{ {'a': 1, 'b': [1, 2], 'c': {'d': none}} }}")
case("print", "string_repr_quotes", "{{ [\"it's\", 'say \"hi\"', 'both \\' \"', 'back\\\\slash', 'nl\\n', '\\x00\\x7f'] }}")
case("print", "unicode_repr", "{{ ['héllo', '日本', '\\u2028', 'emoji 😀'] }}")
case("print", "json_values", "{{ msg }} {{ msg.content }} {{ nums }} {{ nested }}",
     {"msg": {"role": "user", "content": "hi"}, "nums": [1, 2.5, -3], "nested": {"a": [{"b": None}]}})
case("print", "undefined_prints_empty", "[{{ missing }}][{{ missing.attr is defined }}]", error_contains="missing")
case("print", "undefined_plain", "[{{ missing }}]")
case("print", "undefined_attr_of_dict", "[{{ d.missing }}][{{ d['missing'] }}]", {"d": {"a": 1}})
case("print", "big_ints", "{{ 2 ** 62 }} {{ -9223372036854775807 - 1 }}")

# ---------------------------------------------------------------- expressions
case("expr", "arithmetic", "{{ 7 + 3 }} {{ 7 - 10 }} {{ 7 * 3 }} {{ 7 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 7 % -3 }} {{ 2 ** 10 }} {{ 2 ** -1 }}")
case("expr", "float_ops", "{{ 7.5 // 2 }} {{ -7.5 % 2 }} {{ 2.0 ** 3 }} {{ 1 + 2.0 }} {{ 3 * 1.5 }}")
case("expr", "pow_left_assoc", "{{ 2 ** 3 ** 2 }}")
case("expr", "precedence", "{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ -2 ** 2 }} {{ 10 - 2 - 3 }} {{ 2 * 3 ~ 4 }} {{ 'a' ~ (1 + 1) }}")
case("expr", "bool_arith", "{{ true + 1 }} {{ true * 3 }} {{ false - 1 }}")
case("expr", "concat", "{{ 'a' ~ 1 ~ none ~ true ~ [1] ~ missing ~ 1.5 }}")
case("expr", "string_plus", "{{ 'a' + 'b' }} {{ [1] + [2, 3] }} {{ 'ab' * 3 }} {{ 2 * 'x' }} {{ [0] * 3 }}")
case("expr", "comparisons", "{{ 1 < 2 }} {{ 2 <= 2 }} {{ 3 > 4 }} {{ 'a' < 'b' }} {{ [1, 2] < [1, 3] }} {{ 1 == 1.0 }} {{ 1 != 2 }} {{ 'a' == 'a' }} {{ none == none }} {{ true == 1 }}")
case("expr", "chained_compare", "{{ 1 < 2 < 3 }} {{ 1 < 3 < 2 }} {{ 1 == 1 < 2 }} {{ 3 > 2 > 1 > 0 }}")
case("expr", "and_or_operands", "{{ 0 or 'x' }} {{ 'a' and 'b' }} {{ '' and 'b' }} {{ none or [] }} {{ 1 and 0 }} {{ missing or 'fallback' }}")
case("expr", "not", "{{ not true }} {{ not 0 }} {{ not '' }} {{ not [1] }} {{ not missing }} {{ not 1 == 2 }}")
case("expr", "in_not_in", "{{ 'a' in 'cat' }} {{ 2 in [1, 2] }} {{ 'k' in {'k': 1} }} {{ 3 not in [1, 2] }} {{ 'x' in missing }} {{ 'z' not in 'abc' }}")
case("expr", "conditional", "{{ 'yes' if x else 'no' }} {{ 'yes' if not x else 'no' }} [{{ 'only' if not x }}] {{ 1 if false else 2 if false else 3 }}", {"x": True})
case("expr", "attribute_subscript", "{{ d.a }} {{ d['a'] }} {{ d.b.c }} {{ l[0] }} {{ l[-1] }} {{ l.1 }} {{ s[1] }} {{ s[-1] }} {{ d['b']['c'] }}",
     {"d": {"a": 1, "b": {"c": "deep"}}, "l": [10, 20, 30], "s": "héllo"})
case("expr", "slicing", "{{ l[1:] }} {{ l[:2] }} {{ l[::-1] }} {{ l[::2] }} {{ l[-2:] }} {{ l[1:-1] }} {{ l[5:] }} {{ l[3:1:-1] }} {{ l[-1:-4:-1] }} {{ s[::-1] }} {{ s[1:3] }} {{ s[:-1] }}",
     {"l": [0, 1, 2, 3, 4], "s": "héllo"})
case("expr", "slice_messages", "{% for m in messages[1:] %}{{ m }};{% endfor %}{{ messages[loop_start:] if false }}", {"messages": ["a", "b", "c"]})
case("expr", "list_literals", "{{ [1, 2, 3,] }} {{ [] }} {{ {'a': 1,} }} {{ {} }} {{ ['x'] + [] }}")
case("expr", "dict_literal_keys", "{{ {1: 'a', 'b': 2, none: 3, true: 4} }} {{ {'a': 1, 'a': 2} }}")
case("expr", "unary", "{{ -x }} {{ +x }} {{ -(-x) }} {{ - 1.5 }} {{ -x|abs }}", {"x": 3})
case("expr", "percent_format", "{{ '%s-%s' % (1, 'a') }} {{ '%d%%' % 50 }} {{ '%.2f' % 3.14159 }} {{ '%5s|%-5s|' % ('a', 'b') }} {{ '%05d' % 42 }} {{ '%x %X %o' % (255, 255, 8) }} {{ '%r' % 'q' }} {{ '%(a)s=%(b)d' % {'a': 'k', 'b': 2} }} {{ '%e' % 12345.678 }} {{ '%g' % 0.0001 }} {{ '%+d' % 5 }} {{ '%s' % [1, 2] }} {{ '%c' % 65 }}")
case("expr", "call_kwargs", "{% macro m(a, b=2, c=3) %}{{ a }}-{{ b }}-{{ c }}{% endmacro %}{{ m(1) }} {{ m(1, c=9) }} {{ m(a=5, b=6) }} {{ m(1, 2, 3) }}")
case("expr", "test_precedence", "{{ 1 + 1 is even }} {{ not 3 is odd }} {{ x is defined and x > 1 }}", {"x": 2})
case("expr", "filter_precedence", "{{ -3|abs }} {{ 'a' ~ 'b'|upper }} {{ [3, 1]|sort|first }} {{ (1 + 2)|string }}")
case("expr", "string_escapes", "{{ 'a\\\\b' }}|{{ 'q\\\"' }}|{{ '\\101' }}|{{ 'no\\escape' }}")
case("expr", "multiline_expr", "{{ [\n 1,\n 2\n] | join(',') }}")
case("expr", "dict_attr_vs_method", "{{ d['items'] }} {{ d.get('items') }} {{ d.keys() | list }}", {"d": {"items": [1, 2]}})

# ---------------------------------------------------------------- statements
case("stmt", "if_elif_else", "{% for v in [0, 1, 2, 3] %}{% if v == 0 %}zero{% elif v == 1 %}one{% elif v == 2 %}two{% else %}many{% endif %},{% endfor %}")
case("stmt", "for_else", "{% for x in [] %}{{ x }}{% else %}empty{% endfor %}|{% for x in [1] %}{{ x }}{% else %}empty{% endfor %}")
case("stmt", "for_filter", "{% for x in range(10) if x is odd %}{{ x }}{{ ',' if not loop.last }}{% endfor %} {% for x in range(10) if x > 6 %}{{ loop.index }}/{{ loop.length }} {% endfor %}")
case("stmt", "loop_members", "{% for x in ['a', 'b', 'c'] %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }}[{{ loop.previtem }}|{{ loop.nextitem }}]{{ loop.cycle('x', 'y') }} {% endfor %}")
case("stmt", "loop_changed", "{% for x in [1, 1, 2, 2, 1] %}{% if loop.changed(x) %}{{ x }}{% endif %}{% endfor %}")
case("stmt", "for_unpack", "{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %} {% for a, b in [(1, 2), [3, 4]] %}{{ a + b }},{% endfor %} {% for (k, v) in d|dictsort %}{{ k }}{% endfor %}", {"d": {"b": 1, "a": 2}})
case("stmt", "for_dict_string", "{% for k in d %}{{ k }}{% endfor %} {% for c in 'héy' %}[{{ c }}]{% endfor %}", {"d": {"x": 1, "y": 2}})
case("stmt", "for_undefined", "[{% for x in missing %}{{ x }}{% endfor %}]")
case("stmt", "break_continue", "{% for x in range(10) %}{% if x == 5 %}{% break %}{% endif %}{% if x is even %}{% continue %}{% endif %}{{ x }}{% endfor %}")
case("stmt", "nested_loops", "{% for a in [1, 2] %}{% for b in ['x', 'y'] %}{{ a }}{{ b }}{{ loop.index }}{% endfor %}{{ loop.index }};{% endfor %}")
case("stmt", "loop_scope", "{% set x = 1 %}{% for i in [1, 2] %}{% set x = x + i %}{{ x }}{% endfor %}={{ x }}")
case("stmt", "set_tuple", "{% set a, b = 1, 2 %}{{ a }}{{ b }}{% set (c, d) = ['x', 'y'] %}{{ c }}{{ d }}")
case("stmt", "set_block", "{% set body %}Hello {{ name }}!{% endset %}[{{ body }}]{% set up | upper %}shout{% endset %}{{ up }}", {"name": "Ann"})
case("stmt", "namespace", "{% set ns = namespace(count=0, found=false) %}{% for x in [1, 2, 3] %}{% set ns.count = ns.count + x %}{% if x == 2 %}{% set ns.found = true %}{% endif %}{% endfor %}{{ ns.count }} {{ ns.found }}")
case("stmt", "namespace_dict_init", "{% set ns = namespace({'a': 1}, b=2) %}{{ ns.a }}{{ ns.b }}{{ ns.c is defined }}")
case("stmt", "macro_basic", "{% macro greet(name, punct='!') %}Hi {{ name }}{{ punct }}{% endmacro %}{{ greet('A') }} {{ greet('B', '?') }} {{ greet(name='C') }}")
case("stmt", "macro_varargs_kwargs", "{% macro m(a) %}{{ a }}|{{ varargs }}|{{ kwargs }}{% endmacro %}{{ m(1, 2, 3, x=4) }} {{ m(0) }}")
case("stmt", "macro_missing_arg", "{% macro m(a, b) %}[{{ a }}][{{ b }}][{{ b is defined }}]{% endmacro %}{{ m(1) }}")
case("stmt", "macro_default_refers_param", "{% macro m(a, b=a * 2) %}{{ a }},{{ b }}{% endmacro %}{{ m(3) }}")
case("stmt", "macro_recursive", "{% macro fact(n) %}{% if n <= 1 %}1{% else %}{{ n * fact(n - 1)|int }}{% endif %}{% endmacro %}{{ fact(10) }}")
case("stmt", "macro_in_expression", "{% macro b(x) %}<{{ x }}>{% endmacro %}{{ b(1) ~ b(2) }} {{ (b('a') + 'z')|length }}")
case("stmt", "macro_sees_globals", "{% set top = 'T' %}{% macro m() %}{{ top }}{{ g }}{% endmacro %}{% for g2 in [1] %}{{ m() }}{% endfor %}", {"g": "G"})
case("stmt", "macro_whitespace", "{% macro item(x) %}\n  - {{ x }}\n{% endmacro %}\n{% for i in [1, 2] %}\n{{ item(i) }}\n{% endfor %}\n")
case("stmt", "call_block", "{% macro wrap(tag) %}<{{ tag }}>{{ caller() }}</{{ tag }}>{% endmacro %}{% call wrap('b') %}bold {{ 1 + 1 }}{% endcall %}")
case("stmt", "call_block_args", "{% macro each(items) %}{% for i in items %}{{ caller(i, loop.index) }}{% endfor %}{% endmacro %}{% call(item, n) each(['x', 'y']) %}{{ n }}:{{ item }};{% endcall %}")
case("stmt", "call_block_sees_loop", "{% macro w() %}[{{ caller() }}]{% endmacro %}{% for m in ['a', 'b'] %}{% call w() %}{{ m }}{{ loop.index }}{% endcall %}{% endfor %}")
case("stmt", "filter_block", "{% filter upper %}hello {{ 'world' }}{% endfilter %} {% filter replace('a', 'o') | title %}banana bread{% endfilter %}")
case("stmt", "with_block", "{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}[{{ a }}]")
case("stmt", "block_tag", "x{% block content %}in block{% endblock %}y")
case("stmt", "set_in_if", "{% if true %}{% set v = 'set' %}{% endif %}{{ v }}")
case("stmt", "cycler_joiner", "{% set c = cycler('odd', 'even') %}{% for i in range(3) %}{{ c.next() }} {% endfor %}{{ c.current }} {% set j = joiner(' | ') %}{% for i in range(3) %}{{ j() }}{{ i }}{% endfor %}")
case("stmt", "range_forms", "{{ range(3)|list }} {{ range(1, 4)|list }} {{ range(10, 0, -3)|list }} {{ range(0)|list }} {{ range(5, 1)|list }}")
case("stmt", "dict_global", "{{ dict(a=1, b='x') }} {{ dict({'z': 1}, y=2) }}")
case("stmt", "raise_exception", "{% if not ok %}{{ raise_exception('Conversation roles must alternate user/assistant/user/assistant/...') }}{% endif %}", {"ok": False},
     error_contains="Conversation roles must alternate user/assistant/user/assistant/...")
case("stmt", "strftime_now", "{{ strftime_now('%Y-%m-%d') }} {{ strftime_now('%d %b %Y %H:%M:%S') }}")

# ---------------------------------------------------------------- filters
F = {"users": [{"name": "bob", "age": 30, "city": "Paris"}, {"name": "Alice", "age": 25, "city": "paris"},
               {"name": "carl", "age": 35, "city": "Rome"}, {"name": "dana", "age": 25}],
     "words": ["banana", "Apple", "cherry", "apple"], "nums": [3, 1, 4, 1, 5, 9, 2, 6],
     "text": "The quick brown fox jumps over the lazy dog", "html": "<p>Hello &amp; <b>world</b></p> <!-- c -->",
     "d": {"b": 2, "a": 1, "C": 3}}
case("filter", "abs_round", "{{ -5|abs }} {{ -2.5|abs }} {{ 2.5|round }} {{ 3.5|round }} {{ 2.675|round(2) }} {{ 1.45|round(1, 'floor') }} {{ 1.41|round(1, 'ceil') }} {{ 42|round }} {{ 0.125|round(2) }} {{ -1.5|round }}", F)
case("filter", "batch_slice", "{{ nums|batch(3)|list }} {{ nums|batch(3, 'x')|list }} {{ nums|slice(3)|list }} {{ nums|slice(3, 0)|list }}", F)
case("filter", "case_filters", "{{ 'hello WORLD'|capitalize }} {{ 'hello world-wide (x)'|title }} {{ 'MiXeD'|lower }} {{ 'MiXeD'|upper }} {{ \"they're bill's\"|title }} {{ 'ÉCOLE été'|lower }} {{ 'straße'|capitalize }}")
case("filter", "center", "[{{ 'ab'|center(7) }}][{{ 'abc'|center(6) }}][{{ 'x'|center(1) }}]")
case("filter", "count_length", "{{ nums|count }} {{ 'héllo'|length }} {{ d|length }} {{ missing|length }}", F)
case("filter", "default", "{{ missing|default('dflt') }} {{ none|default('x') }} {{ ''|default('empty', true) }} {{ 0|d('zero', boolean=true) }} {{ 'set'|default('x') }} [{{ missing|default }}]")
case("filter", "dictsort", "{{ d|dictsort }} {{ d|dictsort(true) }} {{ d|dictsort(by='value') }} {{ d|dictsort(reverse=true) }}", F)
case("filter", "escape", "{{ '<a href=\"x\">&\\'</a>'|escape }} {{ '<b>'|e }} {{ '<i>'|safe|e }} {{ 5|e }}")
case("filter", "first_last", "{{ nums|first }} {{ nums|last }} {{ 'abc'|first }} {{ 'abc'|last }} [{{ []|first }}]", F)
case("filter", "float_int", "{{ '3.7'|float }} {{ 'x'|float }} {{ 'x'|float(1.5) }} {{ 3|float }} {{ '42'|int }} {{ '3.9'|int }} {{ 3.9|int }} {{ 'abc'|int }} {{ 'abc'|int(-1) }} {{ '0x1A'|int(0, 16) }} {{ ' 12 '|int }} {{ true|int }} {{ '1e3'|float }}")
case("filter", "format", "{{ '%s is %d'|format('x', 3) }} {{ '%(n)s!'|format(n='hey') }} {{ '%.3f'|format(2) }}")
case("filter", "groupby_missing_attribute", "{% for g in users|groupby('city') %}{{ g.grouper }}{% endfor %}", F)
case("filter", "groupby", "{% for g in users[:3]|groupby('city') %}{{ g.grouper }}:{{ g.list|map(attribute='name')|join(',') }};{% endfor %} {% for city, items in users|groupby('age') %}{{ city }}={{ items|length }} {% endfor %}", F)
case("filter", "groupby_default", "{% for g in users|groupby('city', default='?') %}{{ g.grouper }}{% endfor %} {% for g in users|groupby('city', case_sensitive=true, default='-') %}{{ g.grouper }}{% endfor %}", F)
case("filter", "indent", "[{{ 'a\\nb\\n\\nc'|indent }}] [{{ 'a\\nb'|indent(2, true) }}] [{{ 'a\\n\\nb'|indent(2, blank=true) }}] [{{ 'x\\ny'|indent('> ') }}] [{{ 'a\\nb\\n'|indent(1) }}]")
case("filter", "items_filter", "{{ d|items|list }} {% for k, v in d|items %}{{ k }}{{ v }}{% endfor %} {{ missing|items|list }}", F)
case("filter", "join", "{{ nums|join }} {{ nums|join(', ') }} {{ users|join(', ', attribute='name') }} {{ [1, none, 'a']|join('-') }}", F)
case("filter", "list_filter", "{{ 'abc'|list }} {{ d|list }} {{ (1, 2)|list }}", F)
case("filter", "map", "{{ users|map(attribute='name')|list }} {{ words|map('upper')|list }} {{ users|map(attribute='city', default='none')|list }} {{ nums|map('string')|join }} {{ words|map('replace', 'a', '4')|list }}", F)
case("filter", "min_max_sum", "{{ nums|min }} {{ nums|max }} {{ words|min }} {{ words|max }} {{ words|max(case_sensitive=true) }} {{ users|min(attribute='age') }} {{ nums|sum }} {{ users|sum(attribute='age') }} {{ [1.5, 2]|sum(start=10) }} [{{ []|max }}]", F)
case("filter", "pprint", "{{ [1, 'a', {'b': none}]|pprint }} {{ 'x'|pprint }}")
case("filter", "select_reject", "{{ nums|select('odd')|list }} {{ nums|reject('odd')|list }} {{ nums|select('gt', 3)|list }} {{ [0, 1, '', 'a', none]|select|list }} {{ nums|select('divisibleby', 3)|list }} {{ words|select('in', ['apple', 'cherry'])|list }}", F)
case("filter", "selectattr", "{{ users|selectattr('city')|map(attribute='name')|list }} {{ users|rejectattr('city')|map(attribute='name')|list }} {{ users|selectattr('age', 'equalto', 25)|map(attribute='name')|list }} {{ users|selectattr('city', 'defined')|list|length }} {{ users|selectattr('name', 'in', ['bob', 'carl'])|list|length }}", F)
case("filter", "replace", "{{ 'aaa'|replace('a', 'b') }} {{ 'aaa'|replace('a', 'b', 2) }} {{ 'abc'|replace('', '-') }} {{ 'héllo'|replace('é', 'e') }}")
case("filter", "reverse", "{{ 'héllo'|reverse }} {{ nums|reverse|list }} {{ [1, 2]|reverse|join }}", F)
case("filter", "sort", "{{ nums|sort }} {{ nums|sort(reverse=true) }} {{ words|sort }} {{ words|sort(case_sensitive=true) }} {{ users|sort(attribute='age')|map(attribute='name')|list }} {{ users|sort(attribute='age,name')|map(attribute='name')|list }} {{ users|sort(attribute='name', reverse=true)|map(attribute='name')|join }}", F)
case("filter", "string_filter", "{{ 1|string }} {{ none|string }} {{ [1]|string }} {{ 1.0|string ~ 'x' }}")
case("filter", "striptags", "[{{ html|striptags }}] [{{ '  a   <br/>  b  &lt;c&gt; &#65;&#x42; '|striptags }}]", F)
# Comments and tags are removed in one pass; an unclosed opener leaves the rest as it is, and a
# removal does not join the text around it into a new tag.
for i, text in enumerate(["<!<!--x-->--y-->z", "a<!-->b", "a<!--->b", "<!--a<b>-->c<d", "<!-- x", "<<a>b>c",
                          "a<b", "x<!--1-->y<!--2", "<a<!-- c -->b>t", "<" * 50 + "a>", "<!--" * 20 + "-->x"]):
    case("filter", f"striptags_edge_{i}", "[{{ s|striptags }}]", {"s": text})
# Substring tests on repetitive text, where a naive search backtracks.
case("expr", "in_string_repetitive", "{{ n in h }} {{ m in h }} {{ '' in h }}",
     {"h": "a" * 3000, "n": "a" * 1000 + "b", "m": "a" * 1000})
case("filter", "title_trim", "[{{ '  pad  '|trim }}] [{{ 'xxpadxx'|trim('x') }}] [{{ '\\t\\n a \\n'|trim }}]")
case("filter", "truncate", "{{ text|truncate(9) }}|{{ text|truncate(9, true) }}|{{ text|truncate(20, false, '..') }}|{{ text|truncate(255) }}|{{ text|truncate(40) }}|{{ text|truncate(10, leeway=0) }}|{{ text|truncate(12, true, '', 0) }}", F)
case("filter", "unique", "{{ words|unique|list }} {{ words|unique(case_sensitive=true)|list }} {{ nums|unique|list }} {{ users|unique(attribute='age')|map(attribute='name')|list }}", F)
case("filter", "urlencode", "{{ 'a b&c/d?é'|urlencode }} {{ {'q': 'a b', 'n': 1}|urlencode }} {{ [('x', 'y z')]|urlencode }}")
case("filter", "wordcount", "{{ text|wordcount }} {{ 'one, two;three_four 5'|wordcount }} {{ ''|wordcount }}", F)
case("filter", "wordwrap", "{{ text|wordwrap(10) }}|{{ 'short'|wordwrap(10) }}|{{ 'abcdefghijklmnop qr'|wordwrap(5) }}|{{ text|wordwrap(15, wrapstring='<br>') }}", F)
case("filter", "xmlattr", "<div{{ {'class': 'a b', 'id': 'x<y', 'skip': none, 'n': 3}|xmlattr }}> <p{{ {'a': 1}|xmlattr(false) }}>")
case("filter", "filesizeformat", "{{ 100|filesizeformat }} {{ 1|filesizeformat }} {{ 1000|filesizeformat }} {{ 1500000|filesizeformat }} {{ 2048|filesizeformat(true) }} {{ 1e12|filesizeformat }}")
case("filter", "attr", "{{ ns|attr('v') }} [{{ d|attr('a') }}]", F | {"ns": None})
case("filter", "tojson", "{{ d|tojson }} {{ users[0]|tojson }} {{ 'é\"<>'|tojson }} {{ [1.0, 2.5, none, true]|tojson }} {{ {'k': 'v'}|tojson(indent=2) }} {{ d|tojson(sort_keys=true) }} {{ d|tojson(separators=(',', ':')) }} {{ 'é'|tojson(ensure_ascii=true) }} {{ [[]]|tojson(indent=1) }} {{ {}|tojson(indent=2) }}", F)
case("filter", "tojson_order", "{{ obj|tojson }}", {"obj": {"b": 1, "a": {"z": [], "y": "tab\tand\nnewline", "x": 1e20}}})
case("filter", "chain", "{{ users|selectattr('age', 'gt', 26)|map(attribute='name')|map('capitalize')|sort|join(' & ') }}", F)

# ---------------------------------------------------------------- tests
case("test", "type_tests", "{% for v in [none, true, 1, 1.5, 'x', [1], {'a': 1}, missing] %}{{ v is none }}{{ v is boolean }}{{ v is integer }}{{ v is float }}{{ v is number }}{{ v is string }}{{ v is sequence }}{{ v is mapping }}{{ v is iterable }}{{ v is defined }}{{ v is undefined }}{{ v is callable }};{% endfor %}")
case("test", "value_tests", "{{ 2 is even }} {{ 3 is odd }} {{ 9 is divisibleby 3 }} {{ 9 is divisibleby(4) }} {{ true is true }} {{ 1 is true }} {{ false is false }} {{ 'abc' is lower }} {{ 'ABC' is upper }} {{ 'aB' is lower }} {{ '' is upper }}")
case("test", "compare_tests", "{{ 1 is eq 1 }} {{ 1 is equalto 2 }} {{ 1 is ne 2 }} {{ 1 is lt 2 }} {{ 2 is le 2 }} {{ 3 is gt 2 }} {{ 3 is ge 4 }} {{ 2 is greaterthan 1 }} {{ 2 is lessthan 1 }} {{ 2 is in [1, 2] }} {{ 'a' is in 'bc' }}")
case("test", "misc_tests", "{{ 'upper' is filter }} {{ 'nope' is filter }} {{ 'odd' is test }} {{ none is sameas none }} {{ true is sameas true }} {{ 1 is sameas true }} {{ '<a>'|e is escaped }} {{ 'a' is escaped }} {{ range is callable }} {{ x is not none }} {{ x is not defined }}", {"x": 1})
case("test", "is_not_in_if", "{% if m.content is string %}S{% elif m.content is iterable %}I{% endif %}{% if m.x is not defined %}U{% endif %}", {"m": {"content": [1]}})

# ---------------------------------------------------------------- methods
case("method", "strip_family", "[{{ '  a b  '.strip() }}][{{ '  a'.lstrip() }}][{{ 'a  '.rstrip() }}][{{ 'xxaxx'.strip('x') }}][{{ '\\n\\ta\\r\\n'.strip() }}][{{ 'abcba'.lstrip('ab') }}][{{ '\\u3000a\\u00a0'.strip() }}]")
case("method", "split", "{{ 'a b  c'.split() }} {{ 'a,b,,c'.split(',') }} {{ 'a b c'.split(' ', 1) }} {{ 'a b c'.rsplit(' ', 1) }} {{ '  a  b  '.split() }} {{ 'a b c'.split(maxsplit=1) }} {{ 'abc'.split('x') }} {{ ''.split() }} {{ ''.split(',') }} {{ '  a b c  '.rsplit(None, 1) }}")
case("method", "splitlines", "{{ 'a\\nb\\r\\nc\\rd\\n'.splitlines() }} {{ ''.splitlines() }}")
case("method", "starts_ends", "{{ 'hello'.startswith('he') }} {{ 'hello'.endswith('lo') }} {{ 'hello'.startswith(('x', 'h')) }} {{ 'hello'.endswith('x') }} {{ 'hi'.startswith('') }}")
case("method", "case", "{{ 'hello world'.title() }} {{ \"they're o'neil\".title() }} {{ 'HELLO'.lower() }} {{ 'hi'.upper() }} {{ 'hELLO'.capitalize() }} {{ 'AbC'.swapcase() }} {{ 'a1b2'.title() }}")
case("method", "replace_find_count", "{{ 'aaa'.replace('a', 'b') }} {{ 'aaa'.replace('a', 'b', 1) }} {{ 'héllo'.find('l') }} {{ 'hello'.find('z') }} {{ 'hello'.rfind('l') }} {{ 'hello'.index('e') }} {{ 'banana'.count('an') }} {{ 'banana'.count('') }}")
case("method", "format", "{{ '{} and {}'.format('a', 'b') }} {{ '{1}{0}'.format('x', 'y') }} {{ '{name}!'.format(name='Z') }} {{ '{:>5}|{:<5}|{:^5}'.format('a', 'b', 'c') }} {{ '{:.2f}'.format(3.14159) }} {{ '{:05d}'.format(42) }} {{ '{{literal}}'.format() }} {{ '{0[k]} {1.real}'.format({'k': 'v'}, 1) if false else '{0[k]}'.format({'k': 'v'}) }} {{ '{!r}'.format('q') }} {{ '{:,}'.format(1) if false else '{:x}'.format(255) }} {{ '{:+.1%}'.format(0.256) }} {{ '{}'.format(1.0) }}")
case("method", "join_method", "{{ ', '.join(['a', 'b']) }} {{ ''.join('abc') }} {{ '-'.join(d) }}", {"d": {"x": 1, "y": 2}})
case("method", "predicates", "{{ '123'.isdigit() }} {{ '12a'.isdigit() }} {{ 'abc'.isalpha() }} {{ 'ab1'.isalnum() }} {{ '   '.isspace() }} {{ ''.isdigit() }} {{ 'ABC'.isupper() }} {{ 'abc'.islower() }} {{ 'Hello World'.istitle() }} {{ 'éa'.isalpha() }}")
case("method", "pad", "[{{ 'a'.center(5, '*') }}][{{ 'a'.ljust(3) }}][{{ 'a'.rjust(3, '0') }}][{{ '42'.zfill(5) }}][{{ '-42'.zfill(5) }}]")
case("method", "partition", "{{ 'a=b=c'.partition('=') }} {{ 'a=b=c'.rpartition('=') }} {{ 'abc'.partition('x') }} {{ 'prefix_x'.removeprefix('prefix_') }} {{ 'x.txt'.removesuffix('.txt') }}")
case("method", "dict_methods", "{{ d.items()|list }} {{ d.keys()|list }} {{ d.values()|list }} {{ d.get('a') }} {{ d.get('z') }} {{ d.get('z', 'dflt') }} {% for k, v in d.items() %}{{ k }}{{ v }}{% endfor %}", {"d": {"a": 1, "b": [2]}})
case("method", "list_methods", "{{ l.index(2) }} {{ l.count(1) }} {{ l.copy() }}", {"l": [1, 2, 1]})
case("method", "unsafe_mutation", "{{ l.append(3) }}", {"l": [1]}, error_contains="unsafe")
case("method", "unsafe_dict_update", "{{ d.update({'a': 2}) }}", {"d": {"a": 1}}, error_contains="unsafe")
case("method", "method_on_value_from_json", "{{ messages[0].content.strip().split('\\n')|length }} {{ messages[0]['content'].upper() }}", {"messages": [{"content": "  line1\nline2  "}]})

# ---------------------------------------------------------------- errors
case("error", "unknown_filter", "{{ 1|nosuchfilter }}", error_contains="nosuchfilter")
case("error", "unknown_test", "{{ 1 is nosuchtest }}", error_contains="nosuchtest")
case("error", "unknown_tag", "{% nosuchtag %}", error_contains="nosuchtag")
case("error", "unclosed_block", "{% if x %}never closed", error_contains="endif")
case("error", "unclosed_variable", "{{ x ", error_contains="")
case("error", "unbalanced_paren", "{{ (1 + 2 }}", error_contains="")
case("error", "unexpected_end_tag", "{% endfor %}", error_contains="endfor")
case("error", "attr_of_undefined", "{{ missing.attr }}", error_contains="'missing' is undefined")
case("error", "call_undefined", "{{ missing() }}", error_contains="'missing' is undefined")
case("error", "add_str_int", "{{ 'a' + 1 }}", error_contains="")
case("error", "div_zero", "{{ 1 / 0 }}", error_contains="division by zero")
case("error", "floor_div_zero", "{{ 1 // 0 }}", error_contains="division")
case("error", "compare_types", "{{ 1 < 'a' }}", error_contains="not supported")
case("error", "iterate_none", "{% for x in none %}{% endfor %}", error_contains="not iterable")
case("error", "unpack_mismatch", "{% for a, b in [[1, 2, 3]] %}{% endfor %}", error_contains="unpack")
case("error", "macro_too_many_args", "{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", error_contains="argument")
case("error", "macro_unknown_kwarg", "{% macro m(a) %}{% endmacro %}{{ m(b=1) }}", error_contains="keyword argument 'b'")
case("error", "bad_string_escape_eof", "{{ 'abc }}", error_contains="")
case("error", "unterminated_comment", "{# never closed", error_contains="comment")
case("error", "in_string_requires_string", "{{ 1 in 'abc' }}", error_contains="requires string")
case("error", "set_attr_non_namespace", "{% set d = {} %}{% set d.x = 1 %}", error_contains="namespace")
case("error", "raise_in_macro", "{% macro check(x) %}{% if x is not string %}{{ raise_exception('bad type: ' ~ x) }}{% endif %}{% endmacro %}{{ check('ok') }}{{ check(3) }}", error_contains="bad type: 3")
case("error", "tojson_undefined", "{{ missing|tojson }}", error_contains="JSON serializable")
case("error", "range_too_big", "{{ range(100001)|length }}", error_contains="Range too big")
case("error", "range_at_limit", "{{ range(100000)|length }}")
case("error", "string_index_call", "{{ 'abc'(1) }}", error_contains="not callable")

# ---------------------------------------------------------------- chat templates
CONVERSATIONS = {
    "simple": {"messages": [{"role": "user", "content": "Hello!"}], "add_generation_prompt": True},
    "system_multi": {"messages": [
        {"role": "system", "content": "You are a helpful assistant.\nBe brief."},
        {"role": "user", "content": "What is 2+2?"},
        {"role": "assistant", "content": "4"},
        {"role": "user", "content": "And 3+3?  "}], "add_generation_prompt": True},
    "tools": {"messages": [
        {"role": "system", "content": "Use tools when needed."},
        {"role": "user", "content": "Weather in Paris and Tokyo?"},
        {"role": "assistant", "content": None, "tool_calls": [
            {"id": "call_1", "type": "function", "function": {"name": "get_weather", "arguments": {"city": "Paris", "unit": "c"}}},
            {"id": "call_2", "type": "function", "function": {"name": "get_weather", "arguments": "{\"city\": \"Tokyo\"}"}}]},
        {"role": "tool", "tool_call_id": "call_1", "content": "{\"temp\": 18}"},
        {"role": "tool", "tool_call_id": "call_2", "content": "{\"temp\": 22}"},
        {"role": "assistant", "content": "Paris 18°C, Tokyo 22°C."}],
        "tools": [
            {"type": "function", "function": {"name": "get_weather", "description": "Get the weather. Returns \"temp\".",
                                              "parameters": {"type": "object", "properties": {"city": {"type": "string", "description": "City name"},
                                                                                               "unit": {"type": "string", "enum": ["c", "f"]}}, "required": ["city"]}}},
            {"type": "function", "function": {"name": "search", "description": "Search the web",
                                              "parameters": {"type": "object", "properties": {"query": {"type": "string"}, "top_k": {"type": "integer", "default": 5}}, "required": ["query"]}}}],
        "add_generation_prompt": False},
    "multimodal": {"messages": [
        {"role": "user", "content": [{"type": "text", "text": "What is in this image?"}, {"type": "image", "url": "http://x/img.png"}, {"type": "text", "text": "Be precise."}]},
        {"role": "assistant", "content": [{"type": "text", "text": "A cat."}]},
        {"role": "user", "content": "Thanks"}], "add_generation_prompt": True},
    "reasoning": {"messages": [
        {"role": "user", "content": "Think about 17*3."},
        {"role": "assistant", "content": "<think>\n17*3 = 51\n</think>\n\nIt is 51.", "reasoning_content": "17*3 = 51"},
        {"role": "user", "content": "Now 2*3?"}], "add_generation_prompt": True, "enable_thinking": False},
    "empty": {"messages": [], "add_generation_prompt": True},
}

CHAT_TEMPLATES = {
    # Turn markers with a tool list in the system turn and tool calls as tagged JSON.
    "im_markers_tools": """{%- if tools %}
    {{- '<|im_start|>system\\n' }}
    {%- if messages[0].role == 'system' %}
        {{- messages[0].content + '\\n\\n' }}
    {%- endif %}
    {{- "# Tools\\n\\nYou may call one or more functions to assist with the user query.\\n\\nYou are provided with function signatures within <tools></tools> XML tags:\\n<tools>" }}
    {%- for tool in tools %}
        {{- "\\n" }}
        {{- tool | tojson }}
    {%- endfor %}
    {{- "\\n</tools>\\n\\nFor each function call, return a json object with function name and arguments within <tool_call></tool_call> XML tags:\\n<tool_call>\\n{\\"name\\": <function-name>, \\"arguments\\": <args-json-object>}\\n</tool_call><|im_end|>\\n" }}
{%- else %}
    {%- if messages[0] is defined and messages[0].role == 'system' %}
        {{- '<|im_start|>system\\n' + messages[0].content + '<|im_end|>\\n' }}
    {%- endif %}
{%- endif %}
{%- set ns = namespace(multi_step_tool=true, last_query_index=messages|length - 1) %}
{%- for message in messages[::-1] %}
    {%- set index = (messages|length - 1) - loop.index0 %}
    {%- if ns.multi_step_tool and message.role == "user" and message.content is string and not(message.content.startswith('<tool_response>') and message.content.endswith('</tool_response>')) %}
        {%- set ns.multi_step_tool = false %}
        {%- set ns.last_query_index = index %}
    {%- endif %}
{%- endfor %}
{%- for message in messages %}
    {%- if message.content is string %}
        {%- set content = message.content %}
    {%- elif message.content is iterable and message.content is not none %}
        {%- set content = message.content | selectattr('type', 'equalto', 'text') | map(attribute='text') | join('\\n') %}
    {%- else %}
        {%- set content = '' %}
    {%- endif %}
    {%- if (message.role == "user") or (message.role == "system" and not loop.first) %}
        {{- '<|im_start|>' + message.role + '\\n' + content + '<|im_end|>' + '\\n' }}
    {%- elif message.role == "assistant" %}
        {%- set reasoning_content = '' %}
        {%- if message.reasoning_content is string %}
            {%- set reasoning_content = message.reasoning_content %}
        {%- else %}
            {%- if '</think>' in content %}
                {%- set reasoning_content = content.split('</think>')[0].rstrip('\\n').split('<think>')[-1].lstrip('\\n') %}
                {%- set content = content.split('</think>')[-1].lstrip('\\n') %}
            {%- endif %}
        {%- endif %}
        {%- if '</think>' in content %}
            {%- set content = content.split('</think>')[-1].lstrip('\\n') %}
        {%- endif %}
        {%- if loop.index0 > ns.last_query_index %}
            {%- if loop.last or (not loop.last and reasoning_content) %}
                {{- '<|im_start|>' + message.role + '\\n<think>\\n' + reasoning_content.strip('\\n') + '\\n</think>\\n\\n' + content.lstrip('\\n') }}
            {%- else %}
                {{- '<|im_start|>' + message.role + '\\n' + content }}
            {%- endif %}
        {%- else %}
            {{- '<|im_start|>' + message.role + '\\n' + content }}
        {%- endif %}
        {%- if message.tool_calls %}
            {%- for tool_call in message.tool_calls %}
                {%- if (loop.first and content) or (not loop.first) %}
                    {{- '\\n' }}
                {%- endif %}
                {%- if tool_call.function %}
                    {%- set tool_call = tool_call.function %}
                {%- endif %}
                {{- '<tool_call>\\n{"name": "' }}
                {{- tool_call.name }}
                {{- '", "arguments": ' }}
                {%- if tool_call.arguments is string %}
                    {{- tool_call.arguments }}
                {%- else %}
                    {{- tool_call.arguments | tojson }}
                {%- endif %}
                {{- '}\\n</tool_call>' }}
            {%- endfor %}
        {%- endif %}
        {{- '<|im_end|>\\n' }}
    {%- elif message.role == "tool" %}
        {%- if loop.first or (messages[loop.index0 - 1].role != "tool") %}
            {{- '<|im_start|>user' }}
        {%- endif %}
        {{- '\\n<tool_response>\\n' }}
        {{- content }}
        {{- '\\n</tool_response>' }}
        {%- if loop.last or (messages[loop.index0 + 1].role != "tool") %}
            {{- '<|im_end|>\\n' }}
        {%- endif %}
    {%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<|im_start|>assistant\\n' }}
    {%- if enable_thinking is defined and enable_thinking is false %}
        {{- '<think>\\n\\n</think>\\n\\n' }}
    {%- endif %}
{%- endif %}
""",
    # Header tags per turn, a dated system block and JSON tool calls.
    "header_tags": """{{- bos_token }}
{%- if custom_tools is defined %}
    {%- set tools = custom_tools %}
{%- endif %}
{%- if not tools_in_user_message is defined %}
    {%- set tools_in_user_message = true %}
{%- endif %}
{%- if not date_string is defined %}
    {%- set date_string = strftime_now("%d %b %Y") %}
{%- endif %}
{%- if not tools is defined %}
    {%- set tools = none %}
{%- endif %}

{#- This block extracts the system message, so we can slot it into the right place. #}
{%- if messages and messages[0]['role'] == 'system' %}
    {%- set system_message = messages[0]['content']|trim %}
    {%- set messages = messages[1:] %}
{%- else %}
    {%- set system_message = "" %}
{%- endif %}

{#- System message #}
{{- "<|start_header_id|>system<|end_header_id|>\\n\\n" }}
{%- if tools is not none %}
    {{- "Environment: ipython\\n" }}
{%- endif %}
{{- "Cutting Knowledge Date: December 2023\\n" }}
{{- "Today Date: " + date_string + "\\n\\n" }}
{%- if tools is not none and not tools_in_user_message %}
    {{- "You have access to the following functions." }}
{%- endif %}
{{- system_message }}
{{- "<|eot_id|>" }}

{#- Custom tools are passed in a user message with some extra guidance #}
{%- if tools_in_user_message and not tools is none %}
    {#- Extract the first user message so we can plug it in here #}
    {%- if messages | length != 0 %}
        {%- set first_user_message = messages[0]['content']|trim %}
        {%- set messages = messages[1:] %}
    {%- else %}
        {{- raise_exception("Cannot put tools in the first user message when there's no first user message!") }}
{%- endif %}
    {{- '<|start_header_id|>user<|end_header_id|>\\n\\n' -}}
    {{- "Given the following functions, please respond with a JSON for a function call " }}
    {{- "with its proper arguments that best answers the given prompt.\\n\\n" }}
    {{- 'Respond in the format {"name": function name, "parameters": dictionary of argument name and its value}.' }}
    {{- "Do not use variables.\\n\\n" }}
    {%- for t in tools %}
        {{- t | tojson(indent=4) }}
        {{- "\\n\\n" }}
    {%- endfor %}
    {{- first_user_message + "<|eot_id|>"}}
{%- endif %}

{%- for message in messages %}
    {%- if not (message.role == 'ipython' or message.role == 'tool' or 'tool_calls' in message) %}
        {{- '<|start_header_id|>' + message['role'] + '<|end_header_id|>\\n\\n'+ (message['content'] if message['content'] is string else message['content'][0]['text'])|trim + '<|eot_id|>' }}
    {%- elif 'tool_calls' in message %}
        {%- for tool_call in message.tool_calls %}
        {%- set tool_call = tool_call.function %}
        {{- '<|start_header_id|>assistant<|end_header_id|>\\n\\n' -}}
        {{- '{"name": "' + tool_call.name + '", ' }}
        {{- '"parameters": ' }}
        {{- tool_call.arguments | tojson }}
        {{- "}" }}
        {{- "<|eot_id|>" }}
        {%- endfor %}
    {%- elif message.role == "tool" or message.role == "ipython" %}
        {{- "<|start_header_id|>ipython<|end_header_id|>\\n\\n" }}
        {%- if message.content is mapping or message.content is iterable %}
            {{- message.content | tojson }}
        {%- else %}
            {{- message.content }}
        {%- endif %}
        {{- "<|eot_id|>" }}
    {%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<|start_header_id|>assistant<|end_header_id|>\\n\\n' }}
{%- endif %}
""",
    # Instruction brackets with strict role alternation and a tool block before the last user turn.
    "inst_brackets": """{%- if messages[0]["role"] == "system" %}
    {%- set system_message = messages[0]["content"] %}
    {%- set loop_messages = messages[1:] %}
{%- else %}
    {%- set loop_messages = messages %}
{%- endif %}
{%- if not tools is defined %}
    {%- set tools = none %}
{%- endif %}
{%- set user_messages = loop_messages | selectattr("role", "equalto", "user") | list %}

{{- bos_token }}
{%- for message in loop_messages %}
    {%- if message["role"] == "user" %}
        {%- if tools is not none and (message == user_messages[-1]) %}
            {{- "[AVAILABLE_TOOLS] [" }}
            {%- for tool in tools %}
                {%- set tool = tool.function %}
                {{- '{"type": "function", "function": {' }}
                {%- for key, val in tool.items() if key != "return" %}
                    {%- if val is string %}
                        {{- '"' + key + '": "' + val + '"' }}
                    {%- else %}
                        {{- '"' + key + '": ' + val|tojson }}
                    {%- endif %}
                    {%- if not loop.last %}
                        {{- ", " }}
                    {%- endif %}
                {%- endfor %}
                {{- "}}" }}
                {%- if not loop.last %}
                    {{- ", " }}
                {%- else %}
                    {{- "]" }}
                {%- endif %}
            {%- endfor %}
            {{- "[/AVAILABLE_TOOLS]" }}
        {%- endif %}
        {%- if loop.last and system_message is defined %}
            {{- "[INST] " + system_message + "\\n\\n" + message["content"] + "[/INST]" }}
        {%- else %}
            {{- "[INST] " + (message["content"] if message["content"] is string else message["content"]|map(attribute="text")|select("defined")|join(" ")) + "[/INST]" }}
        {%- endif %}
    {%- elif message.tool_calls is defined and message.tool_calls is not none %}
        {{- "[TOOL_CALLS] [" }}
        {%- for tool_call in message.tool_calls %}
            {%- set out = tool_call.function|tojson %}
            {{- out[:-1] }}
            {%- if not tool_call.id is defined or tool_call.id|length < 6 %}
                {{- raise_exception("Tool call IDs should be alphanumeric strings with length >= 6!" ~ tool_call.id) }}
            {%- endif %}
            {{- ', "id": "' + tool_call.id + '"}' }}
            {%- if not loop.last %}
                {{- ", " }}
            {%- else %}
                {{- "]" + eos_token }}
            {%- endif %}
        {%- endfor %}
    {%- elif message["role"] == "assistant" %}
        {{- " " + (message["content"] if message["content"] is string else message["content"][0]["text"]) + eos_token}}
    {%- elif message["role"] == "tool_results" or message["role"] == "tool" %}
        {%- if message.content is defined and message.content.content is defined %}
            {%- set content = message.content.content %}
        {%- else %}
            {%- set content = message.content %}
        {%- endif %}
        {{- '[TOOL_RESULTS] {"content": ' + content|string + ", " }}
        {{- '"call_id": "' + message.tool_call_id + '"}[/TOOL_RESULTS]' }}
    {%- else %}
        {{- raise_exception("Only user and assistant roles are supported, with the exception of an initial optional system message!") }}
    {%- endif %}
{%- endfor %}
""",
    # Start/end-of-turn markers, system text folded into the first user turn, model role renamed.
    "turn_markers": """{{ bos_token }}
{%- if messages[0]['role'] == 'system' -%}
    {%- if messages[0]['content'] is string -%}
        {%- set first_user_prefix = messages[0]['content'] + '\\n\\n' -%}
    {%- else -%}
        {%- set first_user_prefix = messages[0]['content'][0]['text'] + '\\n\\n' -%}
    {%- endif -%}
    {%- set loop_messages = messages[1:] -%}
{%- else -%}
    {%- set first_user_prefix = "" -%}
    {%- set loop_messages = messages -%}
{%- endif -%}
{%- for message in loop_messages -%}
    {%- if (message['role'] == 'user') != (loop.index0 % 2 == 0) -%}
        {{ raise_exception("Conversation roles must alternate user/assistant/user/assistant/...") }}
    {%- endif -%}
    {%- if (message['role'] == 'assistant') -%}
        {%- set role = "model" -%}
    {%- else -%}
        {%- set role = message['role'] -%}
    {%- endif -%}
    {{ '<start_of_turn>' + role + '\\n' + (first_user_prefix if loop.first else "") }}
    {%- if message['content'] is string -%}
        {{ message['content'] | trim }}
    {%- elif message['content'] is iterable -%}
        {%- for item in message['content'] -%}
            {%- if item['type'] == 'image' -%}
                {{ '<start_of_image>' }}
            {%- elif item['type'] == 'text' -%}
                {{ item['text'] | trim }}
            {%- endif -%}
        {%- endfor -%}
    {%- else -%}
        {{ raise_exception("Invalid content type") }}
    {%- endif -%}
    {{ '<end_of_turn>\\n' }}
{%- endfor -%}
{%- if add_generation_prompt -%}
    {{'<start_of_turn>model\\n'}}
{%- endif -%}
""",
    # Reasoning blocks stripped from history, tool calls in a fenced block, namespace state.
    "reasoning_fences": """{% if not add_generation_prompt is defined %}{% set add_generation_prompt = false %}{% endif %}{% set ns = namespace(is_first=false, is_tool=false, is_output_first=true, system_prompt='', is_first_sp=true) %}{%- for message in messages %}{%- if message['role'] == 'system' %}{%- if ns.is_first_sp %}{% set ns.system_prompt = ns.system_prompt + message['content'] %}{% set ns.is_first_sp = false %}{%- else %}{% set ns.system_prompt = ns.system_prompt + '\\n\\n' + message['content'] %}{%- endif %}{%- endif %}{%- endfor %}{{ bos_token }}{{ ns.system_prompt }}{%- for message in messages %}{%- if message['role'] == 'user' %}{%- set ns.is_tool = false -%}{{'<｜User｜>' + (message['content'] if message['content'] is string else message['content'][0]['text'])}}{%- endif %}{%- if message['role'] == 'assistant' and 'tool_calls' in message and message['tool_calls'] %}{%- set ns.is_tool = false -%}{%- for tool in message['tool_calls'] %}{%- if not ns.is_first %}{%- if message['content'] is none %}{{'<｜Assistant｜><｜tool▁calls▁begin｜><｜tool▁call▁begin｜>' + tool['type'] + '<｜tool▁sep｜>' + tool['function']['name'] + '\\n' + '```json' + '\\n' + (tool['function']['arguments'] if tool['function']['arguments'] is string else tool['function']['arguments']|tojson) + '\\n' + '```' + '<｜tool▁call▁end｜>'}}{%- else %}{{'<｜Assistant｜>' + message['content'] + '<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>' + tool['type'] + '<｜tool▁sep｜>' + tool['function']['name'] + '\\n' + '```json' + '\\n' + tool['function']['arguments'] + '\\n' + '```' + '<｜tool▁call▁end｜>'}}{%- endif %}{%- set ns.is_first = true -%}{%- else %}{{'\\n' + '<｜tool▁call▁begin｜>' + tool['type'] + '<｜tool▁sep｜>' + tool['function']['name'] + '\\n' + '```json' + '\\n' + (tool['function']['arguments'] if tool['function']['arguments'] is string else tool['function']['arguments']|tojson) + '\\n' + '```' + '<｜tool▁call▁end｜>'}}{%- endif %}{%- endfor %}{{'<｜tool▁calls▁end｜><｜end▁of▁sentence｜>'}}{%- endif %}{%- if message['role'] == 'assistant' and (not 'tool_calls' in message or not message['tool_calls']) %}{%- if ns.is_tool %}{{'<｜tool▁outputs▁end｜>' + (message['content'] if message['content'] is string else message['content'][0]['text']) + '<｜end▁of▁sentence｜>'}}{%- set ns.is_tool = false -%}{%- else %}{% set content = message['content'] if message['content'] is string else message['content'][0]['text'] %}{% if '</think>' in content %}{% set content = content.split('</think>')[-1] %}{% endif %}{{'<｜Assistant｜>' + content + '<｜end▁of▁sentence｜>'}}{%- endif %}{%- endif %}{%- if message['role'] == 'tool' %}{%- set ns.is_tool = true -%}{%- if ns.is_output_first %}{{'<｜tool▁outputs▁begin｜><｜tool▁output▁begin｜>' + message['content'] + '<｜tool▁output▁end｜>'}}{%- set ns.is_output_first = false %}{%- else %}{{'\\n<｜tool▁output▁begin｜>' + message['content'] + '<｜tool▁output▁end｜>'}}{%- endif %}{%- endif %}{%- endfor -%}{% if ns.is_tool %}{{'<｜tool▁outputs▁end｜>'}}{% endif %}{% if add_generation_prompt and not ns.is_tool %}{{'<｜Assistant｜><think>\\n'}}{% endif %}""",
    # Macros for content parts and tool schemas, with a documents section and loop controls.
    "macro_sections": """{%- macro render_content(content) -%}
    {%- if content is string -%}{{ content }}
    {%- elif content is none -%}
    {%- else -%}
        {%- for part in content -%}
            {%- if part.type == 'text' -%}{{ part.text }}{%- elif part.type == 'image' -%}<image>{%- endif -%}
            {%- if not loop.last %} {% endif -%}
        {%- endfor -%}
    {%- endif -%}
{%- endmacro -%}
{%- macro render_schema(schema, depth=0) -%}
{%- for name, prop in schema.properties.items() %}
{{ '  ' * depth }}- {{ name }} ({{ prop.type | default('any') }}{% if name in schema.required | default([]) %}, required{% endif %}){% if prop.description is defined %}: {{ prop.description }}{% endif %}{% if prop.enum is defined %} [{{ prop.enum | join('|') }}]{% endif %}{% if prop.default is defined %} = {{ prop.default | tojson }}{% endif %}
{%- if prop.properties is defined %}{{ render_schema(prop, depth + 1) }}{% endif %}
{%- endfor %}
{%- endmacro -%}
<|system|>
{% if messages and messages[0].role == 'system' %}{{ messages[0].content | trim }}{% else %}You are a helpful assistant.{% endif %}

{% if tools %}
# Tools
{% for tool in tools %}
## {{ tool.function.name }}
{{ tool.function.description | default('') | wordwrap(60) }}
Parameters:{{ render_schema(tool.function.parameters) }}

{% endfor %}
{% endif %}
{% for message in messages %}
{% if loop.first and message.role == 'system' %}{% continue %}{% endif %}
<|{{ message.role }}|>
{% if message.role == 'assistant' and message.tool_calls %}
{% for call in message.tool_calls %}
{{ call.function.name }}({% for k, v in (call.function.arguments if call.function.arguments is mapping else {}).items() %}{{ k }}={{ v | tojson }}{{ ', ' if not loop.last }}{% endfor %})
{% endfor %}
{% else %}
{{ render_content(message.content) | trim }}
{% endif %}
{% if loop.index >= 20 %}{% break %}{% endif %}
{% endfor %}
{% if add_generation_prompt %}<|assistant|>
{% endif %}""",
}

for tname, tpl in CHAT_TEMPLATES.items():
    for cname, conv in CONVERSATIONS.items():
        vars = dict(conv)
        vars.update({"bos_token": "<s>", "eos_token": "</s>"})
        case("chat", f"{tname}__{cname}", tpl, vars)

# The lexer's options change every chat template's output; pin them on real templates too.
for tname in ("im_markers_tools", "macro_sections", "header_tags"):
    for opt_name, opts in (("off", RAW_OFF), ("trim", TRIM_ONLY), ("lstrip", LSTRIP_ONLY)):
        vars = dict(CONVERSATIONS["tools"])
        vars.update({"bos_token": "<s>", "eos_token": "</s>"})
        case("chat_options", f"{tname}__{opt_name}", CHAT_TEMPLATES[tname], vars, opts)

# The benchmark's template and data, so the figures measured are for output known to be exact.
import json as _json
import pathlib as _pathlib
_bench = _pathlib.Path(__file__).resolve().parent.parent.parent / "bench"
case("chat", "benchmark_template", (_bench / "jinja_chat_template.jinja").read_text(encoding="utf-8"),
     _json.loads((_bench / "jinja_chat_data.json").read_text(encoding="utf-8")))

# ---------------------------------------------------------------- corners where engines drift
case("corner", "percent_edge", "{{ '%s' % none }} {{ '%s|%s' % (none, true) }} {{ '%d' % 3.7 }} {{ '%.1f' % 2.25 }} {{ '%.0f' % 0.5 }} {{ '%5.1f|' % 3.14159 }} {{ '%-6d|' % 42 }} {{ '%s' % ((1, 2),) }} {{ '%i' % -3 }}")
case("corner", "round_edge", "{{ -2.5|round }} {{ 1234.5678|round(-2) }} {{ 2.5|round(0, 'floor') }} {{ -0.5|round }} {{ 1.005|round(2) }} {{ 10|round(1) }}")
case("corner", "float_print_edge", "{{ 1e22 }} {{ 123456789012345678.0 }} {{ 1/3*3 }} {{ 2 ** 0.5 }} {{ 1.7976931348623157e308 }} {{ 5e-324 }} {{ 100.0 / 3 }} {{ 1e16 - 1 }} {{ 9007199254740993.0 }}")
case("corner", "int_ops_edge", "{{ 10 // 3 * 2 }} {{ -1 % 5 }} {{ 5 % -3 }} {{ -7 // -2 }} {{ 7 // -2 }} {{ 0 ** 0 }} {{ (-2) ** 3 }} {{ 2 ** 62 + 2 ** 62 - 1 + 2 ** 62 if false else 1 }}")
case("corner", "out_of_range_index", "[{{ 'abc'[5] }}][{{ [1, 2][5] }}][{{ [1, 2][-3] }}][{{ {'a': 1}[0] }}]")
case("corner", "string_compare_unicode", "{{ 'a' < 'B' }} {{ 'é' > 'z' }} {{ 'abc' < 'abd' }} {{ [1, 'a'] == [1, 'a'] }} {{ {'a': 1, 'b': 2} == {'b': 2, 'a': 1} }} {{ (1, 2) == [1, 2] }}")
case("corner", "join_nested", "{{ []|join }}|{{ [1, [2, 3]]|join(',') }}|{{ none|string }}|{{ range(3)|sum }}|{{ [1, 2, 3]|map('string')|join('-') }}")
case("corner", "namespace_print", "{% set ns = namespace(a=1, b='x') %}{{ ns }}")
case("corner", "caller_twice", "{% macro twice() %}{{ caller() }}{{ caller() }}{% endmacro %}{% call twice() %}[x]{% endcall %}")
case("corner", "caller_default_args", "{% macro m() %}{{ caller(1) }}|{{ caller(1, 2) }}{% endmacro %}{% call(a, b=9) m() %}{{ a }}{{ b }}{% endcall %}")
case("corner", "tojson_escapes", "{{ s|tojson }} {{ s|tojson(ensure_ascii=true) }}", {"s": "a/b\u0001\u007f\u2028😀\"\\"})
case("corner", "undefined_chain_default", "{{ (x.y or {}).z|default('d') }} {{ x.get('y', {}).get('z', 'e') }}", {"x": {}})
case("corner", "attr_of_undefined_attr", "{{ x.y.z|default('d') }}", {"x": {}}, error_contains="has no attribute 'y'")
case("corner", "none_checks", "{{ m['content'] is none }} {{ m.content is not none }} {% if m.content %}t{% else %}f{% endif %} {{ m.content|default('dflt') }} {{ m.content or 'or' }}", {"m": {"content": None}})
case("corner", "loop_in_filtered_revindex", "{% for x in 'abcdef' if x not in 'bd' %}{{ x }}{{ loop.revindex }}{{ loop.cycle(1, 2, 3) }} {% endfor %}")
case("corner", "empty_string_loop_else", "{% for c in '' %}x{% else %}none{% endfor %}")
case("corner", "string_literal_newlines", "{{ 'a\r\nb' }}|{{ \"c\rd\" }}", options=RAW_OFF)
case("corner", "backslash_out", "{{ '\\\\' }} {{ '\\\\n' }} {{ \"\\\\\\\"\" }}")
case("corner", "set_then_loop_var", "{% set item = 'outer' %}{% for item in [1, 2] %}{{ item }}{% endfor %}{{ item }}")
case("corner", "loop_var_after_loop", "{% for i in [1, 2] %}{% endfor %}[{{ i }}][{{ loop }}]")
case("corner", "macro_call_in_loop_filter", "{% macro ok(x) %}{{ 'y' if x > 1 else '' }}{% endmacro %}{% for x in [1, 2, 3] if ok(x) %}{{ x }}{% endfor %}")
case("corner", "concat_none_and_list", "{{ none ~ [1, 'a'] ~ {'k': none} }}")
case("corner", "in_dict_keys", "{{ 'role' in m }} {{ 'x' in m.keys() }} {{ 'user' in m.values() }}", {"m": {"role": "user"}})
case("corner", "ws_raw_trim", "{% raw %}\nraw\n{% endraw %}\nafter")
case("corner", "ws_plus_raw", "  {%+ raw %}x{% endraw %}")
case("corner", "ws_minus_after_newline", "a\n\n  {{- 'b' }}\n\n  {%- if true -%}\n\n c {%- endif %}")
case("corner", "ws_comment_only_lines", "x\n{# one #}\n  {# two #}\ny")
case("corner", "ws_var_line_keep", "  {{ 'v' }}  \n  {{ 'w' }}\n", options=KEEP_NL)
case("corner", "ws_block_at_end_no_newline", "a\n  {% if true %}b{% endif %}")
case("corner", "ws_inline_blocks", "{% for i in [1, 2] %}{{ i }} {% endfor %}\n{% if true %} yes {% endif %}\n")
case("corner", "sort_mixed_case_stable", "{{ ['b', 'A', 'a', 'B']|sort }} {{ ['b', 'A', 'a', 'B']|sort(case_sensitive=true) }} {{ ['b', 'A', 'a', 'B']|unique|list }}")
case("corner", "dictsort_mixed_case", "{{ {'b': 1, 'A': 2, 'a': 3}|dictsort }}")
case("corner", "max_min_strings", "{{ ['b', 'A', 'c']|max }} {{ ['b', 'A', 'c']|min }} {{ 'hello'|max }}")
case("corner", "first_of_dict", "{{ {'x': 1, 'y': 2}|first }} {{ {'x': 1, 'y': 2}|last }}")
case("corner", "length_of_string_unicode", "{{ '😀é'|length }} {{ '😀é'[0] }} {{ '😀é'[::-1] }} {{ '😀é'|list }}")
case("corner", "title_filter_edges", "{{ 'hello-world foo_bar (x) [y] <z>'|title }} {{ 'ÉLAN vital'|title }} {{ '  lead'|title }}")
case("corner", "wordwrap_long_words", "{{ 'a' * 25 ~ ' b'|wordwrap(10) }}|{{ ('x' * 12 ~ ' y')|wordwrap(5, false) }}")
case("corner", "indent_markup", "{% set t %}a\nb{% endset %}{{ t|indent(2) }}")
case("corner", "format_method_edges", "{{ '{:>8.3f}|{:<6}|{:^7}|{:08.2f}'.format(3.14159, 'ab', 'mid', -3.5) }} {{ '{:d}'.format(true) if false else '{}'.format(true) }} {{ '{0}{0}'.format('r') }}")
# Unknown names in a branch that never runs do not fail the render.
case("error", "unknown_filter_in_dead_branch", "{% if false %}{{ 1|nosuchfilter }}{% endif %}ok")
case("error", "unknown_test_in_dead_branch", "{% if false %}{{ 1 is nosuchtest }}{% endif %}ok")
case("corner", "markup_plus_escapes", "{{ 'a'|safe + '<b>' }} {{ '<i>' + 'x'|e }} {{ '<'|e + '>'|e }} {{ 'p' ~ '<'|safe ~ '>' }}")
case("corner", "macro_output_plain", "{% macro m() %}<x>{% endmacro %}{{ m() is escaped }} {{ m() + '<y>' }} {{ [m()] }}{% set b %}<z>{% endset %} {{ b is escaped }} {{ [b] }}")

# ---------------------------------------------------------------- chat-template behaviours
# tojson as chat-template renderers bind it: json.dumps(x, ensure_ascii=False, indent=None,
# separators=None, sort_keys=False), so a positional argument is ensure_ascii.
J = {"d": {"b": [1, {"z": None, "y": "é"}], "a": "x<&>'\"", "c": {}}, "s": "é\u0001\u007f\u2028😀\"\\/",
     "calls": [{"name": "f", "arguments": {"q": "<b> & 'x'", "n": [1.5, True, None]}}]}
case("tojson", "indent_layout", "{{ d|tojson(indent=2) }}|{{ d|tojson(indent=4) }}|{{ [[], {}, [1]]|tojson(indent=1) }}|{{ d|tojson(indent='\\t') }}|{{ [1]|tojson(indent=0) }}|{{ [1]|tojson(indent=-3) }}|{{ [1]|tojson(indent=true) }}|{{ d|tojson(indent=none) }}", J)
case("tojson", "separators", "{{ d|tojson(separators=(',', ':')) }}|{{ d|tojson(separators=[';', '=']) }}|{{ d|tojson(separators=',:') }}|{{ d|tojson(indent=2, separators=(', ', ': ')) }}", J)
case("tojson", "sort_keys", "{{ d|tojson(sort_keys=true) }}|{{ {2: 'a', 10: 'b', -1: 'c'}|tojson(sort_keys=true) }}|{{ {'b': 1, 'B': 2, 'é': 3, 'a': 4}|tojson(sort_keys=true, indent=2) }}", J)
case("tojson", "ensure_ascii", "{{ s|tojson(ensure_ascii=true) }}|{{ s|tojson(ensure_ascii=false) }}|{{ s|tojson }}|{{ {'é': ['😀']}|tojson(ensure_ascii=true, indent=1) }}", J)
case("tojson", "positional_is_ensure_ascii", "{{ 'é'|tojson(true) }}|{{ [1, 'é']|tojson(false, 2) }}|{{ d|tojson(false, none, (',', ':'), true) }}|{{ 'é'|tojson(1) }}", J)
case("tojson", "result_is_plain_text", "{{ d|tojson is escaped }}|{{ (d|tojson)|e }}", J)
case("tojson", "unknown_keyword", "{{ d|tojson(colour=1) }}", J, error_contains="colour")
case("tojson", "too_many_positional", "{{ d|tojson(false, 2, none, false, 1) }}", J, error_contains="positional")
case("tojson", "sort_mixed_keys", "{{ {1: 'a', 'b': 2}|tojson(sort_keys=true) }}", error_contains="not supported")
case("tojson", "float_indent", "{{ [1]|tojson(indent=1.5) }}", error_contains="")

# Without autoescaping nothing is HTML-escaped unless a template asks for it: tojson text joined
# to plain strings by every operator and filter stays as written.
case("concat", "tojson_plus", "{{ '[TOOL_CALLS]' + calls|tojson + '<eos>' }}|{{ calls[0].arguments|tojson + '</s>' }}", J)
case("concat", "tojson_other_joins", "{{ calls|tojson ~ '<' }}|{{ [calls|tojson, '<b>']|join('&') }}|{{ (calls|tojson)|replace('f', '<f>') }}|{{ '%s<%s' % (calls|tojson, '&') }}|{{ '{}<{}'.format(calls|tojson, '&') }}|{{ '<%s>'|format(calls|tojson) }}|{{ (calls|tojson)[:3] + '<' }}|{{ (calls|tojson|trim) + '<' }}", J)
case("concat", "tojson_in_macro_and_set", "{% macro w(x) %}<{{ x|tojson }}>{% endmacro %}{% set t = calls|tojson %}{{ w(calls) + '&' }}|{{ t + '&' }}|{{ [t] }}", J)

# select, reject, selectattr, rejectattr and map give nothing for a false value, before their
# arguments are looked at; other filters keep failing on none.
case("falsy_seq", "select_family", "{{ none|select|list }}|{{ false|reject('odd')|list }}|{{ none|selectattr('role', 'equalto', 'system')|list }}|{{ m.tool_calls|rejectattr('type')|list }}|{{ 0|select|list }}|{{ ''|selectattr('x')|list }}|{{ missing|selectattr('a')|list }}|{{ none|select('nosuchtest')|list }}", {"m": {"tool_calls": None}})
case("falsy_seq", "map", "{{ none|map(attribute='x')|list }}|{{ false|map('upper')|list }}|{{ []|map('nosuchfilter')|list }}|{{ none|map(attribute='a')|join(',') }}|{{ [none, 1, {'a': 2}, {}]|map(attribute='a')|list }}")
case("falsy_seq", "in_loops_and_tests", "{% for x in none|selectattr('role', 'equalto', 'system') %}{{ x }}{% else %}empty{% endfor %}|{{ (none|select|list)|length }}|{{ none|select|first is defined }}|{{ m.content|selectattr('type', 'equalto', 'text')|map(attribute='text')|join('\\n') }}", {"m": {"content": None}})
case("falsy_seq", "list_of_none_fails", "{{ none|list }}", error_contains="not iterable")
case("falsy_seq", "join_of_none_fails", "{{ none|join(',') }}", error_contains="not iterable")
case("falsy_seq", "select_of_int_fails", "{{ 1|select|list }}", error_contains="not iterable")
case("falsy_seq", "unique_of_false_fails", "{{ false|unique|list }}", error_contains="not iterable")

# Call-site unpacking: f(*iterable) and f(**mapping) for macros, filters, tests, methods and globals.
case("unpack", "macro", "{% macro m(a, b=2, c=3) %}{{ a }}-{{ b }}-{{ c }}{% endmacro %}{{ m(*args) }}|{{ m(1, **kw) }}|{{ m(*[7], **{'c': 8}) }}|{{ m(*[1], c=0) }}|{{ m(c=0, *[1]) }}|{{ m(*'xy') }}|{{ m(*{'k': 1}) }}|{{ m(*(4, 5, 6)) }}|{{ m(**{'a': 'A'}) }}", {"args": [1, 3], "kw": {"b": 5}})
case("unpack", "macro_varargs_kwargs", "{% macro m(a) %}{{ a }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ m(1, *[2, 3], x=1, **{'y': 2}) }}|{{ m(*[0]) }}|{{ m(*[0, 1], **{}) }}")
case("unpack", "forwarding_macro", "{% macro inner(a, b='B') %}[{{ a }}{{ b }}{{ kwargs }}]{% endmacro %}{% macro outer() %}{{ inner(*varargs, **kwargs) }}{% endmacro %}{{ outer(1) }}{{ outer(1, 2) }}{{ outer(1, z=3) }}")
case("unpack", "undefined_args", "{% macro m(a, b) %}[{{ a }}][{{ b is defined }}]{% endmacro %}{{ m(*missing) }}")
case("unpack", "filters_tests_methods_globals", "{{ [1, 2]|join(*[', ']) }}|{{ 'x'|replace(*['x', 'y']) }}|{{ 9 is divisibleby(*[3]) }}|{{ '{}-{}'.format(*['a', 'b']) }}|{{ '{a}'.format(**{'a': 1}) }}|{{ dict(b=2, **{'a': 1}) }}|{{ range(*[1, 4])|list }}|{{ namespace(**{'n': 1}).n }}|{{ [3, 1]|sort(**{'reverse': true}) }}|{{ d|tojson(**{'indent': 1}) }}", {"d": {"k": [1]}})
case("unpack", "call_block", "{% macro wrap(tag, cls='') %}<{{ tag }}{{ cls }}>{{ caller() }}</{{ tag }}>{% endmacro %}{% call wrap(*['b'], **{'cls': '!'}) %}x{% endcall %}")
case("unpack", "star_none_fails", "{% macro m(a) %}{% endmacro %}{{ m(*none) }}", error_contains="")
case("unpack", "double_star_none_fails", "{% macro m(a) %}{% endmacro %}{{ m(**none) }}", error_contains="mapping")
case("unpack", "double_star_undefined_fails", "{% macro m(a) %}{% endmacro %}{{ m(**missing) }}", error_contains="missing")
case("unpack", "non_string_keyword_fails", "{% macro m(a) %}{% endmacro %}{{ m(**{1: 1}) }}", error_contains="keywords must be strings")
case("unpack", "repeated_keyword_fails", "{{ dict(a=1, **{'a': 2}) }}", error_contains="multiple values")
case("unpack", "positional_after_star_is_syntax_error", "{{ f(*a, 1) }}", error_contains="invalid syntax for function call expression")
case("unpack", "two_stars_is_syntax_error", "{{ f(*a, *b) }}", error_contains="invalid syntax for function call expression")
case("unpack", "keyword_after_double_star_is_syntax_error", "{{ f(**a, b=1) }}", error_contains="invalid syntax for function call expression")
case("unpack", "star_after_double_star_is_syntax_error", "{{ f(**a, *b) }}", error_contains="invalid syntax for function call expression")

# Sorting values that hold none: sort compares key lists, so equal keys (none with none, missing
# with missing) never meet '<'; min, max, dictsort and groupby compare the keys themselves.
case("none_order", "sort_succeeds", "{{ [none, none]|sort }}|{{ [none]|sort(reverse=true) }}|{{ [{'a': none}, {'a': none}]|sort(attribute='a') }}|{{ [{}, {}]|sort(attribute='a') }}|{{ [none, none]|sort(attribute='a') }}|{{ [[1, none], [0, none]]|sort }}|{{ [{'a': 1, 'b': none}, {'a': 0, 'b': none}]|sort(attribute='a,b') }}|{{ [{'a': 'x', 'b': none, 'i': 1}, {'a': 'X', 'b': none, 'i': 2}]|sort(attribute='a,b')|map(attribute='i')|list }}|{{ [{'a': 'x', 'b': none, 'i': 1}, {'a': 'X', 'b': none, 'i': 2}]|sort(attribute='a,b', reverse=true)|map(attribute='i')|list }}")
case("none_order", "unique_min_max", "{{ [none, 1, none, 'a']|unique|list }}|{{ [none]|max }}|{{ [none]|min }}|{{ [none, false, 0, '']|unique|list }}|{{ [{'a': none}, {'a': none}]|unique(attribute='a')|list }}")
case("none_order", "sort_none_and_int_fails", "{{ [3, none, 1]|sort }}", error_contains="not supported between")
case("none_order", "max_of_two_none_fails", "{{ [none, none]|max }}", error_contains="not supported between")
case("none_order", "min_attribute_none_fails", "{{ [{'a': none}, {'a': none}]|min(attribute='a') }}", error_contains="not supported between")
case("none_order", "dictsort_none_values_fails", "{{ {'b': none, 'a': none}|dictsort(by='value') }}", error_contains="not supported between")
case("none_order", "groupby_none_fails", "{{ [{'a': none}, {'a': none}]|groupby('a')|list }}", error_contains="not supported between")
case("none_order", "sort_missing_and_value_fails", "{{ [{'a': 1}, {}]|sort(attribute='a') }}", error_contains="no attribute")

# A chat template of the shape widely published for tool-calling models: tool calls written by
# concatenation, optional fields filtered while none, pretty-printed tool schemas.
TOOL_CHAT = """{%- macro render_call(name, args) -%}
{{- '{"name": "' + name + '", "arguments": ' + (args if args is string else args|tojson) + '}' -}}
{%- endmacro -%}
{%- set system = messages|selectattr('role', 'equalto', 'system')|list -%}
{%- if system %}<<SYS>>{{ system[0].content }}<</SYS>>
{% endif -%}
{%- if tools %}[AVAILABLE_TOOLS]{{ tools|tojson(indent=2) }}[/AVAILABLE_TOOLS]
{% endif -%}
{%- for message in messages if message.role != 'system' -%}
{%- if message.role == 'assistant' and message.tool_calls -%}
[TOOL_CALLS][{% for call in message.tool_calls %}{{ render_call(*[call.function.name, call.function.arguments]) }}{{ ', ' if not loop.last }}{% endfor %}]{{ eos_token }}
{% elif message.role == 'tool' -%}
[TOOL_RESULTS]{{ {'call_id': message.tool_call_id, 'content': message.content}|tojson(separators=(',', ':'), sort_keys=true) }}[/TOOL_RESULTS]
{% else -%}
[{{ message.role|upper }}]{{ message.content if message.content is string else message.content|selectattr('type', 'equalto', 'text')|map(attribute='text')|join(' ') }}
{% endif -%}
{%- endfor -%}
{%- if add_generation_prompt %}[ASSISTANT]{% endif %}"""
case("chat", "tool_calls_by_concatenation", TOOL_CHAT, dict(CONVERSATIONS["tools"], eos_token="</s>", add_generation_prompt=True))
case("chat", "tool_calls_by_concatenation_no_tools", TOOL_CHAT, dict(CONVERSATIONS["multimodal"], tools=None, eos_token="</s>"))

# Strings marked safe (only the escape and safe filters make them here) behave as markup: what
# meets them by %, format, join, replace's new text or fill characters is escaped, and the
# strings derived from them stay marked.
case("markup", "formatting", "{{ ('%s|%d|%.1f|%s|%r'|safe) % ('<', 3, 2.5, none, '<') }}|{{ ('%(a)s-%(b)s'|safe) % {'a': '<', 'b': 1} }}|{{ ('%s'|safe) % ['<'] }}|{{ '<%s>'|safe|format('&') }}|{{ ('{}|{:>4}|{:.1f}|{a}'|safe).format('<', 7, 1.25, a='<'|safe) }}|{{ ('%s'|safe) % ('<'|e,) }}")
case("markup", "methods", "{{ ('-'|safe).join(['<', 1, '>'|safe]) }}|{{ ('<a,b>'|safe).split(',') }}|{{ ('a<b'|safe).partition('<') }}|{{ ('<a>'|safe).center(9, '*') }}|{{ ('<'|safe).ljust(3, '-') + '>' }}|{{ ('x&x'|safe).replace('&', '<') }}|{{ ('&x&'|safe).strip('&') }}|{{ ('<x>'|safe).upper() + '<' }}|{{ ('<x>'|safe).find('>') }}|{{ ('ab'|safe).splitlines() }}")
case("markup", "derived_strings", "{{ ('a'|safe)[0] + '<' }}|{{ ('ab'|safe)[1:] + '<' }}|{{ '<'|e * 2 + '<' }}|{{ ('<a>'|safe|lower) + '&' }}|{{ ('<a>'|safe|trim) + '&' }}|{{ ('<a>'|safe|trim('<')) }}|{{ ('<a>'|safe|center(5)) + '&' }}|{{ ('<a>'|safe|reverse) + '&' }}|{{ ('<a>'|safe|truncate(9)) + '&' }}|{{ ('ab'|safe|title) + '&' }}|{{ ('<a>'|safe|replace('a', 'b')) + '&' }}")
# The fill character is escaped too, so '&' as a fill is no longer one character.
case("markup", "escaped_fill_fails", "{{ ('<a>'|safe).center(9, '&') }}", error_contains="")
case("markup", "undefined_in_percent", "[{{ '%s' % missing }}][{{ ('%s'|safe) % missing }}][{{ '%s|%s' % (missing, 1) }}]")
case("markup", "undefined_with_d_fails", "{{ '%d' % missing }}", error_contains="")
# strftime_now formats naive local time as Python's datetime does: %z and %Z write nothing, %f
# the microseconds, and output may be empty.
case("stmt", "strftime_now_python_codes", "[{{ strftime_now('%Z') }}][{{ strftime_now('%z%Z|%f') }}][{{ strftime_now('') }}][{{ strftime_now('%%|%y%j') }}]")
# Every ASCII character, characters at the encoding boundaries, and numbers of every magnitude,
# through each argument of tojson.
SWEEP = {"text": "".join(chr(c) for c in range(128)) + "\u0080\u00ff\u0100\u07ff\u0800\u2028\u2029\ufeff\uffff\U00010000\U0001f600\U0010ffff",
         "numbers": [0, -1, 9007199254740993, -9223372036854775808, 0.1, -2.5e-308, 1.7976931348623157e308, 1e16, 123456.789e3, 5e-324],
         "nested": {"z": [[], {}, [[{"": None}]]], "a": {"k": [True, False]}, "é": "x", "A": 1}}
case("tojson", "sweep", "{{ v|tojson }}\n{{ v|tojson(ensure_ascii=true) }}\n{{ v|tojson(indent=3, sort_keys=true) }}\n{{ v|tojson(true, 1, (';', '='), true) }}", {"v": SWEEP})
