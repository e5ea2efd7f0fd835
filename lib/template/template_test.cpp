// The template language, case by case: template text -> output or error.
// These run with escaping off (Set::Escaping::kNone) so that each case shows
// the language itself; escaping has its own tests.
#include "lib/template/template.h"

#include <gtest/gtest.h>

#include <string>

namespace porch::tmpl {
namespace {

// One row of a table. The texts are C strings, so a case cannot contain a NUL byte.
struct Case {
  const char* text;  // the file t.html; rendered as "t.html"
  const char* want;  // the output, or the error text when error is set
  // Defaults to false so that rows expecting output need only two initializers.
  bool error = false;
};

// Builds a new set per call, so definitions do not leak from one case to the next. Parse and
// execution errors come back through the same string as the output, and *failed, written on every
// path, tells them apart. On failure the partial output is dropped: "ab{{.Title}}" returns the
// error text without the leading "ab".
std::string Render(const char* text, bool* failed) {
  Set set(Set::Escaping::kNone);
  Error err = set.AddFile("t.html", text);
  std::string out;
  if (err.ok()) err = set.Execute(out, "t.html", Value::Record());
  *failed = !err.ok();
  return err.ok() ? out : err.Text();
}

// Uses EXPECT rather than ASSERT so that one wrong row does not hide the rows after it. The flag
// is compared as well as the text, because output that happens to read like an error message would
// otherwise pass.
void RunTable(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    bool failed;
    std::string got = Render(c.text, &failed);
    EXPECT_EQ(got, c.want) << "template: " << c.text;
    EXPECT_EQ(failed, c.error) << "template: " << c.text;
  }
}

// A macro because std::size needs the array itself; inside RunTable the table is only a pointer.
#define RUN_TABLE(cases) RunTable(cases, std::size(cases))

// A trim marker is a dash set off from the action's content by white space. That space decides the
// meaning: "{{-3}}" prints the number -3 and keeps the text around it, while "{{- 3}}" prints 3
// and removes the white space before it. A tab separates as well as a space does.
TEST(TemplateText, TextActionsAndTrim) {
  // Trimming eats spaces, tabs, carriage returns and line feeds up to the next other character. A
  // lone "{" or "}}" outside an action is ordinary text, and line feeds may appear inside an
  // action.
  static const Case kCases[] = {
      {"", ""},
      {"plain <b>text</b> {", "plain <b>text</b> {"},
      {"a}}b", "a}}b"},
      {"{{\"x\"}}", "x"},
      {"a  {{- \"x\" -}}  \n b", "axb"},
      {"a \t\r\n{{- \"x\"}} b", "ax b"},
      {"a {{\"x\" -}}\n\n b", "a xb"},
      {"a {{-3}} b", "a -3 b"},
      {"a {{- 3}} b", "a3 b"},
      {"{{3 -}} b", "3b"},
      {"a {{-\t3 -}}\tb", "a3b"},
      {"{{ \"x\" }}", "x"},
      {"{{\n\"x\"\n}}", "x"},
      {"{{.}}", "{}"},
      {"{{\"a\" }}{{ \"b\"}}", "ab"},
  };
  RUN_TABLE(kCases);
}

// A comment has to touch the delimiters or the trim markers. With a space before it the slash is
// read as an unknown character, and with a space after it the closing delimiter is not found where
// it must be.
TEST(TemplateText, Comments) {
  static const Case kCases[] = {
      {"a{{/* c */}}b", "ab"},
      {"a{{/* multi\nline */}}b", "ab"},
      {"a {{- /* c */ -}} b", "ab"},
      {"a {{- /* c */}} b", "a b"},
      {"a {{/* c */ -}} b", "a b"},
      {"<!-- html comments are text here -->", "<!-- html comments are text here -->"},
      {"{{ /* c */ }}", "template: t.html:1: unrecognized character in action: U+002F '/'", true},
      {"{{/* c */ }}", "template: t.html:1: comment ends before closing delimiter", true},
      {"{{/* c }}", "template: t.html:1: unclosed comment", true},
      {"a\n{{/* c */x}}", "template: t.html:2: comment ends before closing delimiter", true},
      {"a{{/**/}}b{{/* {{ }} */}}c", "abc"},
      {"{{/*/}}", "template: t.html:1: unclosed comment", true},
      {"{{if 0}} x {{- else -}} y {{- end}}|", "y|"},
      {"{{define \"d\" -}}\n  body  \n{{- end}}[{{template \"d\"}}]", "[body]"},
  };
  RUN_TABLE(kCases);
}

// Covers quoted strings, raw strings and character constants, which print as their code point: 'é'
// gives 233. Each quote may be escaped only in its own kind of literal, so "\'" in a string and
// '\"' in a character constant are both refused.
TEST(TemplateLiterals, StringsAndChars) {
  static const Case kCases[] = {
      {R"({{"a\tb\nc"}})", "a\tb\nc"},
      {R"({{"\a\b\f\v\\\""}})", "\a\b\f\v\\\""},
      {R"({{"\x41\101\u00e9\U0001F600"}})", "AA\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({{"\xff"}})", "\xff"},
      {"{{`raw \\n\nline`}}", "raw \\n\nline"},
      {"{{`a\r\nb`}}", "a\nb"},
      {R"({{'a'}} {{'\n'}} {{'\''}} {{'é'}} {{'\x41'}} {{'\u00e9'}})", "97 10 39 233 65 233"},
      {R"({{"\q"}})", "template: t.html:1: invalid syntax in quoted literal \"\\q\"", true},
      {R"({{"\'"}})", "template: t.html:1: invalid syntax in quoted literal \"\\'\"", true},
      {R"({{"\400"}})", "template: t.html:1: invalid syntax in quoted literal \"\\400\"", true},
      {R"({{"\ud800"}})", "template: t.html:1: invalid syntax in quoted literal \"\\ud800\"", true},
      {"{{\"abc\n\"}}", "template: t.html:1: unterminated quoted string", true},
      {"{{\"abc}}", "template: t.html:1: unterminated quoted string", true},
      {"{{`abc}}", "template: t.html:1: unterminated raw quoted string", true},
      {"{{'ab'}}", "template: t.html:1: malformed character constant: 'ab'", true},
      {"{{''}}", "template: t.html:1: malformed character constant: ''", true},
      {"{{'\\\"'}}", "template: t.html:1: malformed character constant: '\\\"'", true},
  };
  RUN_TABLE(kCases);
}

// Integers take decimal, octal, hexadecimal and binary forms: 017 is 1*8+7 = 15. An underscore may
// stand between digits or after a base prefix, so 0x_ff is 255 while 1__0 and 1_ are refused. The
// sign belongs to the literal, which lets the lowest 64-bit value parse although its magnitude
// alone is out of range.
TEST(TemplateLiterals, Numbers) {
  // A hexadecimal fraction needs a p exponent: 0x1.8p1 is 1.5*2 = 3, and 0x1.8 is an error. Floats
  // print in plain form from 0.0001 up to below 1e21 and with an exponent outside that range, and
  // a whole float such as 2.0 prints as 2.
  static const Case kCases[] = {
      {"{{0}} {{42}} {{-7}} {{+7}}", "0 42 -7 7"},
      {"{{017}} {{0o17}} {{0O17}} {{0x1F}} {{0X1f}} {{0b101}} {{0B11}}", "15 15 15 31 31 5 3"},
      {"{{1_000_000}} {{0x_ff}} {{0b_1_0}}", "1000000 255 2"},
      {"{{9223372036854775807}} {{-9223372036854775808}}",
       "9223372036854775807 -9223372036854775808"},
      {"{{1.5}} {{2.0}} {{1e3}} {{1E3}} {{.5}} {{-0.25}} {{1_0.5}}",
       "1.5 2 1000 1000 0.5 -0.25 10.5"},
      {"{{0x1p-2}} {{0x1.8p1}} {{0X10P0}}", "0.25 3 16"},
      {"{{0.0001}} {{0.00001}} {{1e20}} {{1e21}} {{123456789e13}}",
       "0.0001 1e-05 100000000000000000000 1e+21 1.23456789e+21"},
      {"{{1e-300}} {{1.5e300}} {{0.1}} {{3.14159}}", "1e-300 1.5e+300 0.1 3.14159"},
      {"{{9223372036854775808}}", "template: t.html:1: number out of range: 9223372036854775808",
       true},
      {"{{1e400}}", "template: t.html:1: number out of range: 1e400", true},
      {"{{08}}", "template: t.html:1: illegal number syntax: \"08\"", true},
      {"{{1__0}}", "template: t.html:1: illegal number syntax: \"1__0\"", true},
      {"{{1_}}", "template: t.html:1: illegal number syntax: \"1_\"", true},
      {"{{0x}}", "template: t.html:1: illegal number syntax: \"0x\"", true},
      {"{{0x1.8}}", "template: t.html:1: illegal number syntax: \"0x1.8\"", true},
      {"{{1e}}", "template: t.html:1: illegal number syntax: \"1e\"", true},
      {"{{3x}}", "template: t.html:1: bad number syntax: \"3x\"", true},
      {"{{1i}}", "template: t.html:1: bad number syntax: \"1i\"", true},
  };
  RUN_TABLE(kCases);
}

// Mostly about what may stand as a command. A literal or dot takes no arguments, nil is accepted
// only as an argument, and a later pipeline stage must be a function. Parse errors carry the file
// and line only; execution errors add the column, the template and the node.
TEST(TemplateLiterals, BoolNilAndCommands) {
  static const Case kCases[] = {
      {"{{true}} {{false}}", "true false"},
      {"{{print nil}}", "<nil>"},
      {"{{nil}}", "template: t.html:1: nil is not a command", true},
      {"{{1 2}}", "template: t.html:1: can't give argument to non-function 1", true},
      {"{{. 1}}", "template: t.html:1: can't give argument to non-function .", true},
      {"{{\"a\" | print}}", "a"},
      {"{{print | 1}}", "template: t.html:1: non executable command in pipeline stage 2", true},
      {"{{1 | .X}}", "template: t.html:1: non executable command in pipeline stage 2", true},
      {"{{nosuch 1}}", "template: t.html:1: function \"nosuch\" not defined", true},
      {"{{}}", "template: t.html:1: missing value for command", true},
      {"{{(1)}} {{(print 1 2)}} {{print (print 1) 2}}", "1 1 2 12"},
      {"{{1.X}}", "template: t.html:1: bad number syntax: \"1.X\"", true},
      {"{{\"a\".X}}", "template: t.html:1: unexpected . after term \"a\"", true},
      {"{{(1).X}}",
       "template: t.html:1:2: executing \"t.html\" at <(1).X>: can't evaluate field X in type int",
       true},
      {"{{print 1 | print 2}}", "21"},
      {"{{if}}{{end}}", "template: t.html:1: missing value for if", true},
      {"{{\"a\" \"b\"}}", "template: t.html:1: can't give argument to non-function \"a\"", true},
      {"{{print (1}}", "template: t.html:1: unclosed left paren", true},
      {"{{print 1)}}", "template: t.html:1: unexpected right paren", true},
      {"{{print #}}", "template: t.html:1: unrecognized character in action: U+0023 '#'", true},
      {"{{print", "template: t.html:1: unclosed action", true},
      {"a\n{{print\n", "template: t.html:3: unclosed action", true},
      {"{{end}}", "template: t.html:1: unexpected {{end}}", true},
      {"{{else}}", "template: t.html:1: unexpected {{else}}", true},
      {"{{if 1}}x", "template: t.html:1: unexpected EOF", true},
      {"{{if 1}}x\n", "template: t.html:1: unexpected EOF", true},
      {"{{if 1}}x\r\n", "template: t.html:1: unexpected EOF", true},
      {"{{if 1}}x {{- /* c */}}\n\n", "template: t.html:2: unexpected EOF", true},
      {"{{print := 1}}", "template: t.html:1: unexpected \":=\" in operand", true},
  };
  RUN_TABLE(kCases);
}

// The test data is a record without fields, so each field access must fail when it is executed,
// not when it is parsed. Columns count from zero on their line: in "ab{{.Title}}" the field starts
// after four characters, hence 1:4.
TEST(TemplateData, FieldsAreExecutionErrors) {
  // A chain stops at its first missing field, so .A.B complains about A. The type named is that of
  // the value being accessed, which is int once with or a variable has supplied a number.
  static const Case kCases[] = {
      {"ab{{.Title}}",
       "template: t.html:1:4: executing \"t.html\" at <.Title>: can't evaluate field Title in "
       "type record",
       true},
      {"{{$.Title}}",
       "template: t.html:1:2: executing \"t.html\" at <$.Title>: can't evaluate field Title in "
       "type record",
       true},
      {"x\n  {{.A.B}}",
       "template: t.html:2:4: executing \"t.html\" at <.A.B>: can't evaluate field A in type "
       "record",
       true},
      {"{{with 1}}{{.X}}{{end}}",
       "template: t.html:1:12: executing \"t.html\" at <.X>: can't evaluate field X in type int",
       true},
      {"{{$x := 1}}{{$x.Y}}",
       "template: t.html:1:13: executing \"t.html\" at <$x.Y>: can't evaluate field Y in type "
       "int",
       true},
      {"{{print .X}}",
       "template: t.html:1:8: executing \"t.html\" at <.X>: can't evaluate field X in type record",
       true},
      {"{{.}} {{$}}", "{} {}"},
  };
  RUN_TABLE(kCases);
}

// Zero, zero floats, empty strings and nil are false. A record is true even when it has no fields,
// and the string "0" is true because only its length matters.
TEST(TemplateControl, If) {
  // An else-if chain shares a single end. A bare nil is refused as a condition because it is not a
  // command, but it can be tested as an argument of not. Within an if, else may be followed by if
  // but not by with.
  static const Case kCases[] = {
      {"{{if true}}T{{end}}", "T"},
      {"{{if false}}T{{end}}", ""},
      {"{{if 0}}T{{else}}E{{end}}", "E"},
      {"{{if 0}}A{{else if 1}}B{{else}}C{{end}}", "B"},
      {"{{if 0}}A{{else if 0}}B{{else}}C{{end}}", "C"},
      {"{{if 0}}A{{else if 0}}B{{else if 3}}C{{end}}", "C"},
      {"{{if .}}record is true{{end}}", "record is true"},
      {"{{if \"\"}}T{{else}}empty string{{end}}", "empty string"},
      {"{{if 0.0}}T{{else}}zero float{{end}}", "zero float"},
      {"{{if 0.5}}half{{end}}", "half"},
      {"{{if \"0\"}}nonempty{{end}}", "nonempty"},
      {"{{if nil}}T{{end}}", "template: t.html:1: nil is not a command", true},
      {"{{if not nil}}nil is false{{end}}", "nil is false"},
      {"{{if 1}}x{{else}}y{{else}}z{{end}}", "template: t.html:1: expected end; found {{else}}",
       true},
      {"{{if 1}}x{{else with 1}}y{{end}}", "template: t.html:1: unexpected <with> in else", true},
      {"{{if 1}}x{{end 1}}", "template: t.html:1: unexpected \"1\" in end", true},
  };
  RUN_TABLE(kCases);
}

// Dot is rebound only in the body whose value was true. A plain else therefore sees the outer dot,
// which is why the second case prints "{}" and not 0, while "else with" binds dot to its own
// value. With a declaration both the variable and dot hold the value: "33".
TEST(TemplateControl, With) {
  static const Case kCases[] = {
      {"{{with 5}}{{.}}{{end}}", "5"},
      {"{{with 0}}{{.}}{{else}}{{.}}{{end}}", "{}"},
      {"{{with 0}}A{{else with \"w\"}}{{.}}{{end}}", "w"},
      {"{{with 0}}A{{else with \"\"}}B{{else}}C{{end}}", "C"},
      {"{{with $x := 3}}{{$x}}{{.}}{{end}}", "33"},
  };
  RUN_TABLE(kCases);
}

// An integer n runs the body for 0 to n-1; zero and negative counts go to the else branch, where a
// declared variable holds the count itself. Break and continue act on the innermost range. Neither
// an else branch nor the body of a block counts as inside the range it belongs to.
TEST(TemplateControl, Range) {
  // With := the variable is set anew on each pass, so assigning 7 prints "777" without ending the
  // loop early. With = the outer variable is reused and keeps the last index: "012;2". In the
  // nested case pass 0 prints "0", "00", "01" and pass 1 prints "1", "10", "11". Two variables are
  // refused only on execution, three already by the parser.
  static const Case kCases[] = {
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range 0}}x{{else}}none{{end}}", "none"},
      {"{{range -2}}x{{else}}none{{end}}", "none"},
      {"{{range $i := 3}}[{{$i}}]{{end}}", "[0][1][2]"},
      {"{{range $i := 0}}x{{else}}[{{$i}}]{{end}}", "[0]"},
      {"{{range $i := 2}}{{$i}}{{range $j := 2}}{{$i}}{{$j}}{{end}};{{end}}", "00001;11011;"},
      {"{{range $i := 3}}{{$i = 7}}{{$i}}{{end}}", "777"},
      {"{{$x := 9}}{{range $x = 3}}{{$x}}{{end}};{{$x}}", "012;2"},
      {"{{range 5}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "012"},
      {"{{range 5}}{{if eq . 1 3}}{{continue}}{{end}}{{.}}{{end}}", "024"},
      {"{{range 2}}{{range 3}}{{if eq . 1}}{{break}}{{end}}{{.}}{{end}};{{end}}", "0;0;"},
      {"{{range $i, $e := 3}}{{end}}",
       "template: t.html:1:8: executing \"t.html\" at <$i, $e := 3>: can't use two variables "
       "ranging over an integer",
       true},
      {"{{range \"abc\"}}{{end}}",
       "template: t.html:1:8: executing \"t.html\" at <\"abc\">: range can't iterate over abc",
       true},
      {"{{range 1.5}}{{end}}",
       "template: t.html:1:8: executing \"t.html\" at <1.5>: range can't iterate over 1.5", true},
      {"{{break}}", "template: t.html:1: {{break}} outside {{range}}", true},
      {"{{continue}}", "template: t.html:1: {{continue}} outside {{range}}", true},
      {"{{if 1}}{{break}}{{end}}", "template: t.html:1: {{break}} outside {{range}}", true},
      {"{{range 1}}{{else}}{{break}}{{end}}", "template: t.html:1: {{break}} outside {{range}}",
       true},
      {"{{range 1}}{{define \"x\"}}{{end}}{{end}}",
       "template: t.html:1: {{define}} is allowed only at the top level of a file", true},
      {"{{range 1}}{{block \"b\" .}}{{break}}{{end}}{{end}}",
       "template: t.html:1: {{break}} outside {{range}}", true},
      {"{{range 1}}{{break 1}}{{end}}", "template: t.html:1: unexpected \"1\" in {{break}}", true},
      {"{{range $a, $b, $c := 1}}{{end}}", "template: t.html:1: too many declarations in range",
       true},
      {"{{range $a, 1}}{{end}}", "template: t.html:1: range can only initialize variables", true},
      {"{{$a, $b := 1}}", "template: t.html:1: too many declarations in command", true},
  };
  RUN_TABLE(kCases);
}

// A declaration with := lasts until the end of the enclosing structure and hides an outer variable
// of the same name; = changes the existing one. That is the difference between "21" and "2" in the
// third and fourth cases. Undefined names are found while parsing.
TEST(TemplateVariables, ScopingAndAssignment) {
  // A variable declared in an if condition is visible in both branches, one declared in a branch
  // is not. The right side is evaluated before the new name takes effect, so "$x := print $x 2"
  // still reads the old 1. A define body does not see the variables around it. A declaration in
  // parentheses yields its value and stays in scope, hence "22".
  static const Case kCases[] = {
      {"{{$x := 1}}{{$x}}", "1"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"{{$x := 1}}{{if 1}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"{{$x := 1}}{{if 1}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{if $x := 5}}{{$x}}{{else}}{{$x}}{{end}}", "5"},
      {"{{if $x := 0}}{{$x}}{{else}}[{{$x}}]{{end}}", "[0]"},
      {"{{$x := 1}}{{$x := \"two\"}}{{$x}}", "two"},
      {"{{$x := 1}}{{$x := print $x 2}}{{$x}}", "1 2"},
      {"{{range $i := 3}}{{$j := $i}}{{$j}}{{end}}", "012"},
      {"{{$x}}", "template: t.html:1: undefined variable \"$x\"", true},
      {"{{$x = 1}}", "template: t.html:1: undefined variable \"$x\"", true},
      {"{{if 1}}{{$x := 1}}{{end}}{{$x}}", "template: t.html:1: undefined variable \"$x\"", true},
      {"{{if 1}}{{$x := 1}}{{else}}{{$x}}{{end}}", "template: t.html:1: undefined variable \"$x\"",
       true},
      {"{{range $i := 2}}{{end}}{{$i}}", "template: t.html:1: undefined variable \"$i\"", true},
      {"{{$x := 1}}{{define \"d\"}}{{$x}}{{end}}", "template: t.html:1: undefined variable \"$x\"",
       true},
      {"{{$}}", "{}"},
      {"{{$x := 1}}{{($y := 2)}}{{$y}}", "22"},
  };
  RUN_TABLE(kCases);
}

// Both and and or return one of their arguments, not a boolean: and gives the first false one, or
// the first true one, and each falls back to the last. Evaluation stops at the deciding argument,
// so the failing .X in "or "a" .X" is not reached.
TEST(TemplateFunctions, AndOrNot) {
  // The two spaces in "2 0  7" surround the empty string returned by the third call. Piped values
  // again come last: "1 | and 2" evaluates 2, then 1, and returns 1. Wrong argument counts are
  // reported on execution.
  static const Case kCases[] = {
      {"{{and 1 2}} {{and 0 2}} {{and 1 \"\" 3}} {{and 7}}", "2 0  7"},
      {"{{or 0 2}} {{or 0 \"\"}} {{or \"a\" .X}} {{or 0 0 9}}", "2  a 9"},
      {"{{and 0 .X}}", "0"},
      {"{{and 1 .X}}",
       "template: t.html:1:8: executing \"t.html\" at <.X>: can't evaluate field X in type record",
       true},
      {"{{not 0}} {{not 1}} {{not \"\"}} {{not .}}", "true false true false"},
      {"{{1 | and 2}} {{0 | or 0}}", "1 0"},
      {"{{and}}",
       "template: t.html:1:2: executing \"t.html\" at <and>: wrong number of args for and: want "
       "at least 1 got 0",
       true},
      {"{{not 1 2}}",
       "template: t.html:1:2: executing \"t.html\" at <not 1 2>: wrong number of args for not: "
       "want 1 got 2",
       true},
  };
  RUN_TABLE(kCases);
}

// Strings are measured and indexed in bytes: "é" has length 2 and its first byte is 195. index
// returns a number, and without an index it returns the item itself.
TEST(TemplateFunctions, LenIndexSlice) {
  // A slice bound may equal the length, so slicing "abcd" from 4 gives an empty string, but 4 is
  // out of range for "abc". Further indexes apply to the previous result, which is why index "abc"
  // 1 0 fails on an int. A string index such as "1" is not converted to a number.
  static const Case kCases[] = {
      {"{{len \"abc\"}} {{len \"\"}} {{len \"é\"}}", "3 0 2"},
      {"{{index \"abc\" 1}} {{index \"abc\"}} {{index \"é\" 0}}", "98 abc 195"},
      {"{{slice \"abcd\" 1 3}}|{{slice \"abcd\" 2}}|{{slice \"abcd\"}}|{{slice \"abcd\" 4}}",
       "bc|cd|abcd|"},
      {"{{len 3}}",
       "template: t.html:1:2: executing \"t.html\" at <len 3>: error calling len: len of type int",
       true},
      {"{{index \"abc\" 3}}",
       "template: t.html:1:2: executing \"t.html\" at <index \"abc\" 3>: error calling index: "
       "index out of range: 3",
       true},
      {"{{index \"abc\" -1}}",
       "template: t.html:1:2: executing \"t.html\" at <index \"abc\" -1>: error calling index: "
       "index out of range: -1",
       true},
      {"{{index \"abc\" \"1\"}}",
       "template: t.html:1:2: executing \"t.html\" at <index \"abc\" \"1\">: error calling "
       "index: cannot index slice/array with type string",
       true},
      {"{{index 5 0}}",
       "template: t.html:1:2: executing \"t.html\" at <index 5 0>: error calling index: can't "
       "index item of type int",
       true},
      {"{{index \"abc\" 1 0}}",
       "template: t.html:1:2: executing \"t.html\" at <index \"abc\" 1 0>: error calling index: "
       "can't index item of type int",
       true},
      {"{{slice \"abc\" 2 1}}",
       "template: t.html:1:2: executing \"t.html\" at <slice \"abc\" 2 1>: error calling slice: "
       "invalid slice index: 2 > 1",
       true},
      {"{{slice \"abc\" 0 4}}",
       "template: t.html:1:2: executing \"t.html\" at <slice \"abc\" 0 4>: error calling slice: "
       "index out of range: 4",
       true},
      {"{{slice \"abc\" 0 1 2}}",
       "template: t.html:1:2: executing \"t.html\" at <slice \"abc\" 0 1 2>: error calling slice: "
       "cannot 3-index slice a string",
       true},
      {"{{slice . 0}}",
       "template: t.html:1:2: executing \"t.html\" at <slice . 0>: error calling slice: can't "
       "slice item of type record",
       true},
  };
  RUN_TABLE(kCases);
}

// print puts a space between two neighbours only when neither is a string: "a", 1, 2, "b" becomes
// "a1 2b". println separates all operands and ends with a line feed, even when it has none.
TEST(TemplateFunctions, Print) {
  static const Case kCases[] = {
      {"{{print 1 2}}|{{print \"a\" \"b\"}}|{{print 1 \"a\" 2}}|{{print \"a\" 1 2 \"b\"}}",
       "1 2|ab|1a2|a1 2b"},
      {"{{print}}|{{print true false}}|{{print nil 1}}|{{print 1.5 .}}",
       "|true false|<nil> 1|1.5 {}"},
      {"{{println}}|{{println 1 \"a\" \"b\"}}|", "\n|1 a b\n|"},
  };
  RUN_TABLE(kCases);
}

// A verb that does not fit its argument, a missing argument or a surplus one does not stop the
// render; a note such as %!d(string=s) appears in the output instead. Only a format that is not a
// string is an execution error.
TEST(TemplateFunctions, Printf) {
  // A sign counts towards the width, so %+05d of -3 is "-0003". A star takes width or precision
  // from the arguments before the value. Ties round to even: 2.25 gives 2.2 and 0.5 gives 0.
  // String precision counts characters, not bytes. An excessive width is noted and the value still
  // printed. %#q prefers backquotes but falls back to double quotes for "\xff".
  static const Case kCases[] = {
      {R"({{printf "%v|%s|%d|%t|%%" 1 "s" 42 true}})", "1|s|42|true|%"},
      {R"({{printf "%5d|%-5d|%05d|%+d|% d|%.3d|%+05d" 42 42 42 42 42 7 -3}})",
       "   42|42   |00042|+42| 42|007|-0003"},
      {R"({{printf "%x|%X|%#x|%#X|%x|%o|%b|%#o" 255 255 255 255 -255 8 5 8}})",
       "ff|FF|0xff|0XFF|-ff|10|101|010"},
      {R"({{printf "%q|%+q|%#q|%q" "a\"b\n" "é" "raw" 'x'}})",
       "\"a\\\"b\\n\"|\"\\u00e9\"|`raw`|'x'"},
      {R"({{printf "%x|% x|%X|%#x" "hi" "hi" "hi" "hi"}})", "6869|68 69|6869|0x6869"},
      {R"({{printf "%f|%.2f|%8.3f|%-8.1f|%e|%.2e|%E" 3.14159 3.14159 3.14159 2.5 1234.5 1234.5 1e-7}})",
       "3.141590|3.14|   3.142|2.5     |1.234500e+03|1.23e+03|1.000000E-07"},
      {R"({{printf "%g|%g|%.3g|%g|%v|%G" 1.5 1e21 3.14159 100000.0 2.0 1e-7}})",
       "1.5|1e+21|3.14|100000|2|1E-07"},
      {R"({{printf "%+.1f|% .1f|%08.2f|%+v" 2.25 2.25 -2.5 1.5}})", "+2.2| 2.2|-0002.50|+1.5"},
      {R"({{printf "%x|%X" 1.5 1.0}})", "0x1.8p+00|0X1P+00"},
      {R"({{printf "%c|%c|%5s|%-5s|%.2s|%5.1s|" 65 233 "ab" "ab" "héllo" "xyz"}})",
       "A|é|   ab|ab   |hé|    x|"},
      {R"({{printf "%*d|%-*d|%.*f" 4 7 4 7 1 2.25}})", "   7|7   |2.2"},
      {R"({{printf "%d" "s"}}|{{printf "%s" 5}}|{{printf "%t" 1}}|{{printf "%d" 1.5}})",
       "%!d(string=s)|%!s(int=5)|%!t(int=1)|%!d(float=1.5)"},
      {R"({{printf "%d %d" 1}}|{{printf "%d" 1 2 "x"}}|{{printf "%"}}|{{printf "%z" 1}})",
       "1 %!d(MISSING)|1%!(EXTRA int=2, string=x)|%!(NOVERB)|%!z(int=1)"},
      {R"({{printf "%v|%s|%d" nil nil .}})", "<nil>|%!s(<nil>)|{}"},
      {R"({{printf "%9999999d" 1}})", "%!(BADWIDTH)1"},
      {R"({{printf "%.0d|%.0f" 0 0.5}})", "|0"},
      {R"({{printf "%6.2v|%v" 3.14159 1e-5}})", "   3.1|1e-05"},
      {R"({{printf "%t|%v" false true}})", "false|true"},
      {R"({{printf "%#v|%#v|%#q" "a\tb" 1 "a\tb"}})", "\"a\\tb\"|1|`a\tb`"},
      {R"({{printf "%#q" "\xff"}})", "\"\\xff\""},
      {R"({{printf 1}})",
       "template: t.html:1:2: executing \"t.html\" at <printf 1>: error calling printf: wrong "
       "type for value; expected string; got int",
       true},
      {R"({{"x" | printf "%s!"}}|{{3 | printf "%d-%d" 2}})", "x!|2-3"},
  };
  RUN_TABLE(kCases);
}

// eq compares its first argument with each of the others and is true at the first match, without
// looking further. So eq 1 1 "x" succeeds, while eq 1 2 "x" gets as far as the string and fails;
// column 17 points to that second action.
TEST(TemplateFunctions, Comparisons) {
  // Integers and floats are compared exactly, not by converting the integer to a double:
  // 9007199254740993 would round to 9007199254740992 and look equal. Booleans can be tested for
  // equality but not ordered, and records allow neither. eq reports a missing operand itself,
  // whereas lt fails the general argument count.
  static const Case kCases[] = {
      {"{{eq 1 1}} {{eq 1 2}} {{eq 1 2 3 1}} {{eq \"a\" \"a\"}} {{eq true false}} {{eq 'a' 97}}",
       "true false true true false true"},
      {"{{eq 1 1.0}} {{eq 2 2.5}} {{ne 1 1.0}} {{lt 1 1.5}} {{gt 2.5 2}} {{le 2 2.0}}",
       "true false false true true true"},
      {"{{lt \"a\" \"b\"}} {{ge \"b\" \"b\"}} {{gt \"ab\" \"b\"}} {{ne \"a\" \"b\"}}",
       "true true false true"},
      {"{{lt 9223372036854775807 9223372036854775808.0}} {{eq 9007199254740993 "
       "9007199254740992.0}}",
       "true false"},
      {"{{eq nil nil}} {{ne true true}}", "true false"},
      {"{{eq 1 \"1\"}}",
       "template: t.html:1:2: executing \"t.html\" at <eq 1 \"1\">: error calling eq: "
       "incompatible types for comparison",
       true},
      {"{{lt true false}}",
       "template: t.html:1:2: executing \"t.html\" at <lt true false>: error calling lt: invalid "
       "type for comparison",
       true},
      {"{{eq . .}}",
       "template: t.html:1:2: executing \"t.html\" at <eq . .>: error calling eq: non-comparable "
       "type record",
       true},
      {"{{eq 1}}",
       "template: t.html:1:2: executing \"t.html\" at <eq 1>: error calling eq: missing argument "
       "for comparison",
       true},
      {"{{lt 1}}",
       "template: t.html:1:2: executing \"t.html\" at <lt 1>: wrong number of args for lt: want "
       "2 got 1",
       true},
      {"{{eq 1 1 \"x\"}} {{eq 1 2 \"x\"}}",
       "template: t.html:1:17: executing \"t.html\" at <eq 1 2 \"x\">: error calling eq: "
       "incompatible types for comparison",
       true},
  };
  RUN_TABLE(kCases);
}

// The arguments are joined as print would join them before escaping, so html 1 2 gives "1 2" and
// html "a" 1 gives "a1".
TEST(TemplateFunctions, HtmlJsUrlquery) {
  static const Case kCases[] = {
      {R"({{html "<a href='x'>\"&\"</a>"}})",
       "&lt;a href=&#39;x&#39;&gt;&#34;&amp;&#34;&lt;/a&gt;"},
      {R"({{html 1 2}}|{{html "a" 1}})", "1 2|a1"},
      {R"({{js "it's \"q\" <b> & a=b\\ \n"}})",
       "it\\'s \\\"q\\\" \\u003Cb\\u003E \\u0026 a\\u003Db\\\\ \\u000A"},
      {R"({{js "\u2028é"}})", "\\u2028é"},
      {R"({{urlquery "a b&c=d/é~"}})", "a+b%26c%3Dd%2F%C3%A9~"},
      {R"({{"<x>" | html}})", "&lt;x&gt;"},
  };
  RUN_TABLE(kCases);
}

// An invocation passes its argument as both dot and $. Without an argument dot prints as nothing,
// so the first case gives "A" and then "A5". Names resolve after the whole file is parsed, so a
// template may invoke one defined further down. A block defines a template and invokes it on the
// spot, and hence can clash with a define of the same name.
TEST(TemplateDefinitions, DefineTemplateBlock) {
  // A definition holding only white space and comments gives way to a full one in either order and
  // is not a duplicate. The same rule applies to the file's own template: with only blank text
  // outside the definitions, the inner "t.html" is what gets rendered. An unknown name is reported
  // with its line but no column, because linking finds it before execution starts.
  static const Case kCases[] = {
      {"{{define \"a\"}}A{{.}}{{end}}{{template \"a\"}}|{{template \"a\" 5}}", "A|A5"},
      {"{{define `a`}}[{{$}}]{{end}}{{template \"a\" print 1 2}}", "[1 2]"},
      {"{{block \"b\" 3}}B{{.}}{{end}}", "B3"},
      {"{{define \"a\"}}{{$x}}{{end}}", "template: t.html:1: undefined variable \"$x\"", true},
      {"{{define \"a\"}}x{{end}}{{template \"nope\"}}",
       "template: t.html:1: no such template \"nope\"", true},
      {"{{define 1}}{{end}}", "template: t.html:1: unexpected \"1\" in define clause", true},
      {"{{define \"a\"}}", "template: t.html:1: unexpected EOF", true},
      // The end of a file names its last line, also when a line feed ends it.
      {"{{define \"index\"}}\n<p>\n</p>\n", "template: t.html:3: unexpected EOF", true},
      {"{{define \"index\"}}\n<p>\n</p>", "template: t.html:3: unexpected EOF", true},
      {"{{define \"index\"}}\n\n\n", "template: t.html:3: unexpected EOF", true},
      {"{{define \"a\"}}x{{else}}y{{end}}",
       "template: t.html:1: unexpected {{else}} in define clause", true},
      {"{{template .}}", "template: t.html:1: unexpected \".\" in template clause", true},
      {"{{block \"b\"}}x{{end}}", "template: t.html:1: missing value for block clause", true},
      {"{{define \"a\"}}x{{end}}\n\n{{define \"a\"}}y{{end}}",
       "template: t.html:3: multiple definition of template \"a\"", true},
      {"{{define \"a\"}}x{{end}}{{block \"a\" .}}y{{end}}",
       "template: t.html:1: multiple definition of template \"a\"", true},
      {"{{define \"a\"}} {{/* c */}} {{end}}{{define \"a\"}}x{{end}}{{template \"a\"}}", "x"},
      {"{{define \"a\"}}x{{end}}{{define \"a\"}} \n {{end}}{{template \"a\"}}", "x"},
      {"{{define \"e\"}}{{end}}[{{template \"e\"}}]", "[]"},
      {"{{define \"t.html\"}}inner{{end}}  \n", "inner"},
      {"{{define \"a\"}}{{template \"b\"}}{{end}}{{define \"b\"}}B{{end}}{{template \"a\"}}", "B"},
      {"{{define \"a\"}}{{if 1}}{{define \"b\"}}{{end}}{{end}}{{end}}",
       "template: t.html:1: {{define}} is allowed only at the top level of a file", true},
  };
  RUN_TABLE(kCases);
}

// The executing part must name the template whose body failed, not the one that was rendered, and
// line and column still refer to the file. For a block that is the block's own name, with .Y and
// len found at columns 6 and 17 of their lines.
TEST(TemplateDefinitions, ErrorsNameTheHoldingTemplate) {
  static const Case kCases[] = {
      {"{{define \"a\"}}\n  x {{.Y}}{{end}}{{template \"a\" 1}}",
       "template: t.html:2:6: executing \"a\" at <.Y>: can't evaluate field Y in type int", true},
      {"{{block \"b\" .}}{{len .}}{{end}}",
       "template: t.html:1:17: executing \"b\" at <len .>: error calling len: len of type record",
       true},
  };
  RUN_TABLE(kCases);
}

// Each case drives one limit and checks that its own message comes back, so that one limit does
// not mask another. The numbers are part of the expected texts: changing a limit means changing
// them here.
TEST(TemplateLimits, RecursionAndNesting) {
  bool failed;
  std::string got = Render("{{define \"a\"}}{{template \"a\"}}{{end}}{{template \"a\"}}", &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(got,
            "template: t.html:1:16: executing \"a\" at <{{template \"a\"}}>: exceeded maximum "
            "template depth (200)");

  // Fan-out recursion that would take 2^40 calls stops at the step budget or
  // the depth limit, not after hours.
  got = Render(
      "{{define \"a\"}}{{if .}}{{template \"a\" slice . 1}}{{template \"a\" slice . 1}}"
      "{{end}}{{end}}{{template \"a\" \"0123456789012345678901234567890123456789\"}}",
      &failed);
  // The string shrinks by one character per level, so the recursion is only about 41 templates
  // deep and stays well below 200; the step budget has to stop it.
  EXPECT_TRUE(failed);
  EXPECT_NE(got.find("exceeded maximum execution steps"), std::string::npos) << got;

  // The body is empty, which shows that the passes of a range use up steps by themselves.
  got = Render("{{range 100000000}}{{end}}", &failed);
  EXPECT_TRUE(failed);
  EXPECT_NE(got.find("exceeded maximum execution steps"), std::string::npos) << got;

  // Output and computed strings are bounded too.
  got = Render("{{range 100}}{{printf \"%999999d\" 1}}{{end}}", &failed);
  // Each pass writes 999999 bytes, below the limit for a single string. 67 passes make 66999933
  // bytes and still fit; the 68th would go over the output limit.
  EXPECT_TRUE(failed);
  EXPECT_NE(got.find("exceeded maximum output size (67108864 bytes)"), std::string::npos) << got;
  // Doubling 999999 gives 1999998, then 3999996, then 7999992, so the third print is the first to
  // pass 4194304 bytes. Nothing is written to the output, so the output limit plays no part.
  got = Render(
      "{{$x := printf \"%999999d\" 1}}{{$x = print $x $x}}{{$x = print $x $x}}"
      "{{$x = print $x $x}}",
      &failed);
  EXPECT_TRUE(failed);
  EXPECT_NE(got.find("at <print $x $x>: error calling print: arguments exceed the maximum "
                     "string size (4194304 bytes)"),
            std::string::npos)
      << got;
  // Four fields of 999999 bytes would fit in 4194304; the fifth makes 4999995.
  got = Render("{{printf \"%999999d%999999d%999999d%999999d%999999d\" 1 2 3 4 5}}", &failed);
  EXPECT_TRUE(failed);
  EXPECT_NE(got.find("error calling printf: result exceeds the maximum string size"),
            std::string::npos)
      << got;

  std::string deep;
  // None of these is closed, yet the error is about depth and not about an unexpected EOF: the
  // parser gives up before it gets to the end of the text.
  for (int i = 0; i < 2000; ++i) deep += "{{if 1}}";
  got = Render(deep.c_str(), &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(got, "template: t.html:1: max nesting depth exceeded");

  deep.clear();
  // The same for parentheses, which nest through pipelines and not through control structures.
  for (int i = 0; i < 5000; ++i) deep += "(";
  deep = "{{print " + deep;
  got = Render(deep.c_str(), &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(got, "template: t.html:1: max nesting depth exceeded");

  // The deepest execution the limits allow: templates nesting structures
  // and parentheses to the parse limit, invoking themselves.
  std::string ifs, ends;
  // The comma operator keeps both additions in the one loop statement, so openings and closings
  // stay equal in number.
  for (int i = 0; i < 190; ++i) ifs += "{{if 1}}", ends += "{{end}}";
  got =
      Render(("{{define \"a\"}}" + ifs + "{{template \"a\"}}" + ends + "{{end}}{{template \"a\"}}")
                 .c_str(),
             &failed);
  EXPECT_TRUE(failed);
  // Nesting adds up across invocations: each round contributes 190 ifs, so the third passes 400
  // long before 200 templates are active.
  EXPECT_NE(got.find("exceeded maximum nesting depth (400)"), std::string::npos) << got;
  std::string parens, closes;
  // Each "(print " wraps the next, so the value is computed from the innermost 1 outwards.
  for (int i = 0; i < 60; ++i) parens += "(print ", closes += ")";
  got = Render(("{{define \"a\"}}{{print " + parens + "1" + closes + "}}{{template \"a\"}}{{end}}" +
                "{{template \"a\"}}")
                   .c_str(),
               &failed);
  EXPECT_TRUE(failed);
  // The 60 parentheses are finished before the invocation begins and must not count towards it. If
  // they were carried along, seven rounds would make 420 and the nesting limit would be hit first.
  EXPECT_NE(got.find("exceeded maximum template depth (200)"), std::string::npos) << got;
  // Here the parentheses are in the invocation's argument, which is evaluated before the body is
  // entered, so again the template depth is what runs out.
  got = Render(("{{define \"a\"}}{{template \"a\" " + parens + "1" + closes + "}}{{end}}" +
                "{{template \"a\"}}")
                   .c_str(),
               &failed);
  EXPECT_TRUE(failed);
  EXPECT_NE(got.find("exceeded maximum template depth (200)"), std::string::npos) << got;

  // Nesting within the parse limit executes.
  deep.clear();
  // The same 190 levels as above, now without recursion, to show that the limits leave ordinary
  // deep nesting alone.
  for (int i = 0; i < 190; ++i) deep += "{{if 1}}";
  deep += "x";
  for (int i = 0; i < 190; ++i) deep += "{{end}}";
  EXPECT_EQ(Render(deep.c_str(), &failed), "x");
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace porch::tmpl
