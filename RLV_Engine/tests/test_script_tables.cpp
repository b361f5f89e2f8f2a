// The update-script core over the in-memory machine: reading, fields,
// logic, operators, variables, substitution and run order.
#include <gtest/gtest.h>

#include <sstream>

#include "MemoryEnvironment.h"
#include "ScriptConvert.h"
#include "ScriptModel.h"

namespace {

// A script engine read from text over an in-memory machine. env is declared before engine, so it
// is built first and is ready when engine is constructed with it.
struct Script {
    MemoryEnvironment env;
    RLV_Engine engine{env};
    explicit Script(const std::string& text)
    {
        std::istringstream in(text);
        // The script is read here, in the constructor, so a test sees its rules and variables
        // already resolved before any call to Run.
        engine.ReadScriptFrom(in);
    }
    // at() throws on an index past the end, so a wrong rule count fails the test instead of
    // reading past the vector.
    RLV_Rule& Rule(std::size_t i) { return *engine.rules.at(i); }
};

// Joins the name, the function and all four arguments with '|'. An empty argument shows as nothing
// between two bars, e.g. "n|f|1|||".
std::string Fields(const RLV_Variable& v)
{
    return v.name + "|" + v.function + "|" + v.args[0] + "|" + v.args[1] + "|" + v.args[2] + "|" +
           v.args[3];
}

// Joins the left operand, the operator text and both right operands with '|', so a missing field
// is visible in the expected text.
std::string Fields(const RLV_Condition& c)
{
    return c.left + "|" + c.opText + "|" + c.right1 + "|" + c.right2;
}

// Joins the action type and its four parameters with '|'. The engine's executed list in the run
// tests uses the same form.
std::string Fields(const RLV_Action& a)
{
    return a.type + "|" + a.params[0] + "|" + a.params[1] + "|" + a.params[2] + "|" + a.params[3];
}

} // namespace

// Keys are matched by a case-insensitive prefix: "VAR", "Variable7" and "ConditionX" count as Var
// and Condition. Lines before the first header are ignored, an empty value adds nothing, and a
// line without '=' serves as both key and value.
TEST(ScriptReading, LinesRulesAndKeys)
{
    Script s("Var=early|int|1\n"                    // before the first rule: ignored
             "[First]\r\n"
             "  # a comment after blanks\n"
             "\t\n"
             "VAR=a|int|1\n"
             "Variable7=b|int|2\r\n"
             "Var1=\n"                               // empty value: nothing
             "Var=c|int|3   \t\r\n"                  // trailing white space trimmed
             "ConditionX=5|=|5\n"
             "Other=x|y\n"                           // unknown key
             "Varx|int|5\n"                          // no '=': key and value are the line
             "Action = custom|x\n"                   // key "Action " still begins with Action
             "[Se]c]ond]\n"
             "Condition=1|=|1\n"
             "[Third\n"
             "Logic = OR\n"                          // key is "Logic ": ignored
             "[Fourth]\n"
             "Logic=OR\n"
             "Logic=xor\n"                           // unknown text: logic unchanged
             "[Fifth]\n"
             "Logic=OR\n"
             "Logic=\n");                            // empty: AND
    // Five rules are read. "[Se]c]ond]" keeps everything up to its last ']', and "[Third" is a
    // header even without a closing bracket.
    ASSERT_EQ(s.engine.rules.size(), 5u);
    EXPECT_EQ(s.Rule(0).name, "First");
    EXPECT_EQ(s.Rule(1).name, "Se]c]ond");
    EXPECT_EQ(s.Rule(2).name, "Third");
    EXPECT_EQ(s.Rule(3).name, "Fourth");

    const RLV_Rule& first = s.Rule(0);
    // Four variables are read: "Var1=" adds none. "Varx|int|5" is read as a whole line, giving
    // name Varx, function int and value 5.
    ASSERT_EQ(first.variables.size(), 4u);
    EXPECT_EQ(first.variables[0]->name, "a");
    EXPECT_EQ(first.variables[1]->name, "b");
    EXPECT_EQ(first.variables[2]->name, "c");
    EXPECT_EQ(first.variables[2]->args[0], "3");
    EXPECT_EQ(first.variables[3]->name, "Varx");
    EXPECT_EQ(first.variables[3]->intValue, 5);
    ASSERT_EQ(first.conditions.size(), 1u);
    ASSERT_EQ(first.actions.size(), 1u);
    // Only trailing white space is trimmed, so the space after '=' stays at the front of the type.
    EXPECT_EQ(first.actions[0]->type, " custom");

    // Third stays AND because only a key exactly "Logic" is read. Fourth keeps the OR set before
    // the unknown "xor". Fifth returns to AND when given an empty value.
    EXPECT_EQ(s.Rule(2).logic, 0);
    EXPECT_EQ(s.Rule(3).logic, 1);
    EXPECT_EQ(s.Rule(4).logic, 0);
}

TEST(ScriptReading, ByteOrderMarkHidesTheFirstRule)
{
    // The three bytes before "[One]" stop the line from starting with '['. So [One] is no header,
    // and its Condition line falls before any rule and is dropped.
    Script s("\xEF\xBB\xBF[One]\nCondition=1|=|1\n[Two]\nCondition=2|=|2\n");
    ASSERT_EQ(s.engine.rules.size(), 1u);
    EXPECT_EQ(s.Rule(0).name, "Two");
}

TEST(ScriptReading, EmptyAndMissingScriptsRunWithoutReports)
{
    // Blank lines, comments only, or a variable before any header all give no rules. Run still
    // returns true and reports nothing.
    for (const char* text : {"", "\n\n", "# only\n", "Var=x|int|1\n"}) {
        Script s(text);
        EXPECT_TRUE(s.engine.rules.empty()) << text;
        EXPECT_TRUE(s.engine.Run());
        EXPECT_TRUE(s.env.reports.empty());
    }
    MemoryEnvironment env;
    RLV_Engine engine(env);
    // A script file that cannot be opened leaves the engine with no rules rather than failing.
    engine.ReadScript("/nonexistent/folder/script.txt");
    EXPECT_TRUE(engine.rules.empty());
    EXPECT_TRUE(engine.Run());
}

TEST(ScriptFields, VariableLines)
{
    // One field fills both the name and the function, e.g. "name" becomes "name|name||||". Missing
    // arguments are empty, arguments past the fourth are dropped, and spaces around fields are
    // kept.
    struct Case {
        const char* value;
        const char* fields;
    } cases[] = {
        {"name", "name|name||||"},
        {"n|func", "n|func||||"},
        {"n|f|", "n|f||||"},
        {"n|f|1", "n|f|1|||"},
        {"n|f|1|2|3|4", "n|f|1|2|3|4"},
        {"n|f|1|2|3|4|5|6", "n|f|1|2|3|4"},
        {"|||", "|||||"},
        {" n | f | 1 ", " n | f | 1 |||"},
    };
    MemoryEnvironment env;
    for (const Case& c : cases) {
        RLV_Variable v(env);
        EXPECT_TRUE(v.Parse(c.value));
        EXPECT_EQ(Fields(v), c.fields) << c.value;
    }
}

TEST(ScriptFields, ConditionAndActionLines)
{
    MemoryEnvironment env;
    // Unlike variables, a missing condition or action field repeats the last one given: "a|b"
    // gives right operands "b|b". When the last field given is empty, as in "custom|c:\x.dll|",
    // the rest stay empty. Fields past the fourth condition field or the fifth action field are
    // dropped.
    struct Case {
        const char* value;
        const char* condition;
        const char* action;
    } cases[] = {
        {"a|b", "a|b|b|b", "a|b|b|b|b"},
        {"custom|c:\\x.dll", "custom|c:\\x.dll|c:\\x.dll|c:\\x.dll", "custom|c:\\x.dll|c:\\x.dll|c:\\x.dll|c:\\x.dll"},
        {"custom|c:\\x.dll|", "custom|c:\\x.dll||", "custom|c:\\x.dll|||"},
        {"only", "only|only|only|only", "only|only|only|only|only"},
        {"1|2|3|4|5|6|7", "1|2|3|4", "1|2|3|4|5"},
        {"c:\\x.dll|file exists", "c:\\x.dll|file exists|file exists|file exists", nullptr},
    };
    for (const Case& c : cases) {
        RLV_Condition cond(env);
        EXPECT_TRUE(cond.Parse(c.value));
        EXPECT_EQ(Fields(cond), c.condition) << c.value;
        if (c.action) {
            RLV_Action action(env);
            EXPECT_TRUE(action.Parse(c.value));
            EXPECT_EQ(Fields(action), c.action) << c.value;
        }
    }
}

TEST(ScriptConditions, OperatorTable)
{
    MemoryEnvironment env;
    env.SetFile("c:\\small.bin", 100);
    env.SetFile("c:\\huge.bin", 0xFFFFFFFFu);   // 4 GB or more
    env.SetFile("c:\\folder", 0);
    // "in range" excludes both ends, "including" keeps them, and "!in range" holds only outside.
    // Numbers are read as a leading prefix, so "abc", "0x10" and "inf" all count as 0. Operator
    // names ignore case, and "==" is no operator, so it gives false.
    struct Case {
        const char* line;
        bool expected;
    } cases[] = {
        {"5|in range|5|10", false}, {"5|in range including|5|10", true},
        {"7|in range|5|10", true}, {"10|in range|5|10", false},
        {"3|!in range|5|10", true}, {"12|!in range|5|10", false}, {"7|!in range|5|10", false},
        {"1.0|=|1", true}, {"abc|=|0", true}, {"2|=|1", false}, {"2|!=|1", true},
        {"1e1|=|10", true}, {"  -3|<|-2", true}, {"0x10|=|0", true}, {"inf|=|0", true},
        {"2|>|1", true}, {"1|>=|1", true}, {"1|<|1", false}, {"1|<=|1", true},
        {"c:\\small.bin|file exists", true}, {"C:\\SMALL.BIN|file exists", true},
        {"c:\\none|file exists", false}, {"c:\\none|file not exists", true},
        {"c:\\folder|file exists", true},
        {"c:\\small.bin|file size greater|99", true}, {"c:\\small.bin|file size greater|100", false},
        {"c:\\small.bin|file size less than|101", true},
        {"c:\\huge.bin|file size greater|2147483647", true},
        {"c:\\huge.bin|file size greater|-2", true},          // -2 is 4294967294 unsigned
        {"c:\\small.bin|file size less than|-1", true},
        {"c:\\none|file size less than|1", true},
        {"Abc|string equal|aBC", true}, {"Abc|string not equal|abd", true},
        {"Apple|string less than|banana", true}, {"b|string less than|A", false},
        {"b|string greater|A", true}, {"\xE9|string greater|z", true},   // bytes compare unsigned
        {"1|IN RANGE including|0|2", true},
        {"1|==|1", false}, {"1|unknown|1", false},
    };
    for (const Case& c : cases) {
        RLV_Condition cond(env);
        cond.Parse(c.line);
        EXPECT_EQ(cond.Evaluate(), c.expected) << c.line;
    }
}

TEST(ScriptVariables, FunctionsOverTheMachine)
{
    const std::string av = "SOFTWARE\\Orvane Technologies\\AntiVirus";
    MemoryEnvironment env;
    env.SetRegistryDword(av + "\\Sub", "Count", 42);
    env.SetRegistryBytes(av, "Short", std::string("\x01\x02\x03", 3));
    env.SetRegistryString(av, "Text", "hello");
    // An 1100-character value: the expected table shows GetStringKeyReg giving the default "dflt"
    // for it instead.
    env.SetRegistryString(av, "Long", std::string(1100, 'x'));
    env.SetRegistryDword(av, "Flag", 2);
    env.SetIni("c:\\a.ini", "sec", "num", "12abc");
    env.SetIni("c:\\a.ini", "Sec", "Str", "text");
    env.SetIni("c:\\a.ini", "Sec", "Yes", "yes");
    env.SetFile("c:\\lib.dll", 10, "1.0.0.1");
    RLV_Engine engine(env);
    std::istringstream in("[R]\n"
                          "Var=i1|GetIntKeyReg|Sub|Count|7|" + av + "\n"
                          "Var=i2|GetIntKeyReg||Missing|7|" + av + "\n"
                          "Var=i3|GetIntKeyReg||Short|7|" + av + "\n"
                          "Var=s1|GetStringKeyReg||Text|dflt|" + av + "\n"
                          "Var=s2|GetStringKeyReg||Long|dflt|" + av + "\n"
                          "Var=b1|GetBoolKeyReg||Flag|0|" + av + "\n"
                          "Var=b2|getboolkeyreg||Missing|3|" + av + "\n"
                          "Var=ii|GetIntKeyIni|Sec|Num|4|c:\\a.ini\n"
                          "Var=id|GetIntKeyIni|Sec|None|4|c:\\a.ini\n"
                          "Var=si|GetStringKeyIni|Sec|Str|d|c:\\a.ini\n"
                          "Var=bi|GetBoolKeyIni|Sec|Yes|0|c:\\a.ini\n"
                          "Var=bd|GetBoolKeyIni|Sec|None|1|c:\\a.ini\n"
                          "Var=v1|GetFileVersion|c:\\lib.dll\n"
                          "Var=v2|GetFileVersion|c:\\nofile.exe\n"
                          "Var=f|float|2.5\n"
                          "Var=b|bool|7\n"
                          "Var=n|add_int|1|2|3|-10\n"
                          "Var=w|add_int|2147483647|1\n"
                          "Var=c|int|99999999999\n"
                          "Var=cn|int|-99999999999\n"
                          "Var=big|float|1e39\n"
                          "Var=af|add_float|1e38|1e38|1e38|1e38\n"
                          "Var=as|add_string|a|b|c|d\n"
                          "Var=u|nosuchfunction|1\n"
                          "Var=$W$|string|x$V$y\n");
    engine.ReadScriptFrom(in);
    ASSERT_EQ(engine.rules.size(), 1u);
    const auto& vars = engine.rules[0]->variables;
    // i3 finds only three bytes and keeps its default 7. b1 turns the DWORD 2 into 1. Function
    // names ignore case ("getboolkeyreg"), and so do ini sections and keys ("Sec"/"Num" find
    // "sec"/"num", whose "12abc" gives 12). A missing file's version is empty text.
    const struct {
        const char* name;
        int type;
        const char* text;
    } expected[] = {
        {"i1", RLV_Variable::VarInt, "42"}, {"i2", RLV_Variable::VarInt, "7"}, {"i3", RLV_Variable::VarInt, "7"},
        {"s1", RLV_Variable::VarString, "hello"}, {"s2", RLV_Variable::VarString, "dflt"},
        {"b1", RLV_Variable::VarBool, "1"}, {"b2", RLV_Variable::VarBool, "1"},
        {"ii", RLV_Variable::VarInt, "12"}, {"id", RLV_Variable::VarInt, "4"}, {"si", RLV_Variable::VarString, "text"},
        {"bi", RLV_Variable::VarBool, "1"}, {"bd", RLV_Variable::VarBool, "1"},
        {"v1", RLV_Variable::VarString, "1.0.0.1"}, {"v2", RLV_Variable::VarString, ""},
        {"f", RLV_Variable::VarFloat, "2.500000"}, {"b", RLV_Variable::VarBool, "1"}, {"n", RLV_Variable::VarInt, "-4"},
        {"w", RLV_Variable::VarInt, "-2147483648"}, {"c", RLV_Variable::VarInt, "2147483647"}, {"cn", RLV_Variable::VarInt, "-2147483648"},
        {"big", RLV_Variable::VarFloat, "inf"}, {"af", RLV_Variable::VarFloat, "inf"}, {"as", RLV_Variable::VarString, "abcd"},
        {"u", RLV_Variable::VarUnresolved, ""}, {"$W$", RLV_Variable::VarUnresolved, ""},
    };
    ASSERT_EQ(vars.size(), sizeof expected / sizeof expected[0]);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        EXPECT_EQ(vars[i]->name, expected[i].name);
        EXPECT_EQ(vars[i]->type, expected[i].type) << expected[i].name;
        EXPECT_EQ(vars[i]->ValueText(), expected[i].text) << expected[i].name;
    }
}

TEST(ScriptSubstitution, OrderAndInsertedText)
{
    // Each variable is put into the condition and action lines, in the order the variables were
    // declared. So "$V$" is replaced before "V" can match inside it, and Y sees the "Yz" that X
    // inserted.
    Script s("[R]\n"
             "Var=$V$|int|5\n"
             "Var=V|string|VV\n"
             "Condition=a$V$b$V$|string equal|V\n"
             "Var=$W$|string|x$V$y\n"
             "Var=X|string|Yz\n"
             "Var=Y|int|3\n"
             "Action=custom|[$W$]|X|$V$|V\n"
             "[Other]\n"
             "Condition=$V$|string equal|$V$\n");
    const RLV_Rule& r = s.Rule(0);
    ASSERT_EQ(r.conditions.size(), 1u);
    // "$V$" first gives a5b5; "V" then turns the operand "V" into "VV" once.
    EXPECT_EQ(r.conditions[0]->left, "a5b5");
    EXPECT_EQ(r.conditions[0]->right1, "VV");
    // $W$ stays unresolved and removes itself; X gives "Yz", whose Y the
    // later variable then replaces; V turns into VV.
    ASSERT_EQ(r.actions.size(), 1u);
    EXPECT_EQ(Fields(*r.actions[0]), "custom|[]|3z|5|VV");
    // The type field holds no variable name, so it comes through unchanged.
    EXPECT_EQ(r.actions[0]->type, "custom");
    // Variables never cross rules.
    EXPECT_EQ(s.Rule(1).conditions[0]->left, "$V$");
}

// Replacement scans left to right and resumes after the inserted text, so it never loops. For
// example, "aaa" with "aa" becomes "b" and "ba", and "VVV" with "V" becomes "VV" and "VVVVVV". An
// empty name changes nothing, matching is case-sensitive, and an empty value deletes every match.
TEST(ScriptSubstitution, ReplacesWithoutSearchingInsertedText)
{
    struct Case {
        const char* text;
        const char* name;
        const char* value;
        const char* result;
    } cases[] = {
        {"aXa", "a", "aa", "aaXaa"}, {"aaa", "aa", "b", "ba"}, {"xyz", "", "q", "xyz"},
        {"VVV", "V", "VV", "VVVVVV"}, {"", "a", "b", ""}, {"abab", "ab", "", ""},
        {"Aa", "a", "1", "A1"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        script::SubstituteText(text, c.name, c.value);
        EXPECT_EQ(text, c.result) << c.text << " / " << c.name;
    }
}

// With the step on, a variable line is substituted with earlier variables before it is evaluated.
// "x$V$y" and "$V$$V$" become "x5y" and "55", and add_string joins them into "x5y55".
TEST(ScriptSubstitution, ResolveStepWhenSwitchedOn)
{
    MemoryEnvironment env;
    RLV_Rule rule(env, "R");
    EXPECT_FALSE(rule.resolveVariablesOnAdd);
    rule.resolveVariablesOnAdd = true;
    rule.AddVariableLine("$V$|int|5");
    rule.AddVariableLine("$W$|add_string|x$V$y|$V$$V$");
    ASSERT_EQ(rule.variables.size(), 2u);
    EXPECT_EQ(rule.variables[1]->type, RLV_Variable::VarString);
    EXPECT_EQ(rule.variables[1]->value, "x5y55");
}

// Without conditions an AND rule is met and an OR rule is not. "Logic=any" behaves as OR here: one
// true condition out of two meets the rule. Only met rules run actions and are reported, and a
// one-field action repeats its field into every parameter.
TEST(ScriptRun, LogicWithoutConditionsAndReports)
{
    Script s("[And]\nAction=a\n[Or]\nLogic=OR\nAction=b\n[AndFalse]\nCondition=1|=|2\n"
             "Condition=1|=|1\nAction=c\n[OrTrue]\nLogic=any\nCondition=1|=|2\nCondition=1|=|1\n"
             "Action=d\n");
    EXPECT_TRUE(s.engine.Run());
    EXPECT_TRUE(s.Rule(0).met);
    EXPECT_FALSE(s.Rule(1).met);
    EXPECT_FALSE(s.Rule(2).met);
    EXPECT_TRUE(s.Rule(3).met);
    ASSERT_EQ(s.env.executed.size(), 2u);
    EXPECT_EQ(s.env.executed[0], "a|a|a|a|a");
    EXPECT_EQ(s.env.executed[1], "d|d|d|d|d");
    ASSERT_EQ(s.env.reports.size(), 2u);
    EXPECT_EQ(s.env.reports[0].text, "Processing [And]...");
    EXPECT_TRUE(s.env.reports[0].flag);
    EXPECT_EQ(s.env.reports[0].detail, "Criteria met");
    EXPECT_EQ(s.env.reports[1].text, "Processing [OrTrue]...");
}

TEST(ScriptRun, WithoutTheFormatTextNothingIsReported)
{
    Script s("[A]\nAction=x\n");
    // Without the processing format string no report is made, not even for a met rule, yet its
    // action still runs.
    s.env.strings.erase(IDS_PROCESSING);
    EXPECT_TRUE(s.engine.Run());
    EXPECT_TRUE(s.env.reports.empty());
    EXPECT_EQ(s.env.executed.size(), 1u);
}

TEST(ScriptRun, StopEndsTheRule)
{
    // "restart|now" runs and the rule goes on. "restart|SELF" matches regardless of case: it runs,
    // marks the rule stopped, makes Run return false and skips "after" and rule B.
    Script s("[A]\nAction=first\nAction=restart|now\nAction=restart|SELF\nAction=after\n"
             "[B]\nAction=never\n");
    EXPECT_FALSE(s.engine.Run());
    ASSERT_EQ(s.env.executed.size(), 3u);
    EXPECT_EQ(s.env.executed[2], "restart|SELF|SELF|SELF|SELF");
    EXPECT_TRUE(s.Rule(0).stop);
    EXPECT_FALSE(s.Rule(1).met);   // never evaluated
    EXPECT_EQ(s.env.reports.size(), 1u);
}

TEST(ScriptRun, FileTestsSeeEarlierRulesWhileVariablesKeepTheirValue)
{
    // Conditions see the machine as earlier rules left it, but ver was read with the script, so it
    // keeps the deleted file's version.
    MemoryEnvironment env;
    env.SetFile("c:\\app\\old.dll", 5, "1.0.0.0");
    RLV_Engine engine(env);
    std::istringstream in("[Delete]\nAction=delete_file|c:\\app\\old.dll\n"
                          "[Check]\nVar=ver|GetFileVersion|c:\\app\\old.dll\n"
                          "Condition=c:\\app\\old.dll|file not exists\n"
                          "Action=custom|ver\n");
    engine.ReadScriptFrom(in);
    EXPECT_TRUE(engine.Run());
    EXPECT_TRUE(engine.rules[1]->met);
    ASSERT_EQ(env.executed.size(), 2u);
    // The version was read with the script, before the delete.
    EXPECT_EQ(env.executed[1], "custom|1.0.0.0|1.0.0.0|1.0.0.0|1.0.0.0");
}

// ToInt skips leading white space and a sign, stops at the first non-digit, and clamps to the int
// range even for 5000 digits. AddWrapping wraps instead: the int minimum plus -1 gives 2147483647.
TEST(ScriptConvert, NumbersAreAlwaysDefined)
{
    EXPECT_EQ(script::ToInt(" \t+12x"), 12);
    EXPECT_EQ(script::ToInt("-"), 0);
    EXPECT_EQ(script::ToInt("2147483648"), 2147483647);
    EXPECT_EQ(script::ToInt("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(script::ToInt("-2147483649"), -2147483647 - 1);
    EXPECT_EQ(script::ToInt(std::string(5000, '9')), 2147483647);
    EXPECT_EQ(script::AddWrapping(-2147483647 - 1, -1), 2147483647);
    EXPECT_DOUBLE_EQ(script::ToDouble(" 1.5e2z"), 150.0);
    EXPECT_DOUBLE_EQ(script::ToDouble(".5"), 0.5);
    EXPECT_DOUBLE_EQ(script::ToDouble("5."), 5.0);
    // An incomplete exponent is ignored, so "1e" reads as 1. "nan" gives 0, like any text that is
    // not a number.
    EXPECT_DOUBLE_EQ(script::ToDouble("1e"), 1.0);
    EXPECT_DOUBLE_EQ(script::ToDouble("nan"), 0.0);
    EXPECT_EQ(script::FormatFloat(script::ToFloat(-1e300)), "-inf");
    // Printed with six decimals, 3e38 has 39 integer digits, one point and six decimals: 39 + 1 +
    // 6 = 46 characters.
    EXPECT_EQ(script::FormatFloat(3e38f).size(), 46u);
}
