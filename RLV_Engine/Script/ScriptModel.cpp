/*
 * Reads an update script of bracketed rule sections into rules made of variables, conditions and
 * actions, then evaluates and runs those rules in script order. ReadScriptFrom hands each
 * key=value line to the current rule, which parses it into a variable, a condition or an action.
 * When a condition or action is added, the value text of every variable already in the rule is
 * written into its fields, so a variable only reaches lines that follow it. Run then evaluates
 * each rule's conditions under its AND or OR logic, runs the actions of a met rule, and stops at
 * the first action that sets stop. All registry, INI, file, action and status access goes through
 * the ScriptEnvironment pointer that each object holds.
 */
#include "ScriptModel.h"

#include <algorithm>
#include <fstream>

#include "ScriptConvert.h"
#include "StringUtil.h"

// Indexed by operator code, so the order here is the code: "=" is 0 and "string greater" is 16,
// matching the cases RLV_Condition::Evaluate switches on. kOperatorCount and those cases must stay
// in step with this table.
const char* const kOperatorTexts[kOperatorCount] = {
    "=", "!=", "in range", "!in range", "in range including", ">", ">=", "<", "<=",
    "file exists", "file not exists", "file size greater", "file size less than",
    "string equal", "string not equal", "string less than", "string greater",
};

namespace script {

// Splits a variable line's value into name, function and up to four arguments. With no bar, the
// whole value is both name and function. For example, "N|int|5" has 2 bars, so fields 1 and 2
// become "int" and "5" and the other arguments stay empty. Text after a sixth bar is dropped.
void SplitVariableFields(const std::string& value, std::string fields[6])
{
    // Every slot is cleared first, so arguments the value lacks come back empty instead of keeping
    // old text.
    for (int i = 0; i < 6; ++i)
        fields[i].clear();
    const long bars = std::count(value.begin(), value.end(), '|');
    const std::size_t first = value.find('|');
    if (first == std::string::npos) {
        fields[0] = value;
        fields[1] = value;
        return;
    }
    fields[0] = value.substr(0, first);
    std::size_t start = first + 1;
    if (bars == 1) {
        fields[1] = value.substr(start);
        return;
    }
    // From the function on, each field runs up to the next "|"; argument k
    // (k = 1 to 4) is taken only when the value holds at least k + 1 bars.
    for (long field = 1; field < 6 && field <= bars; ++field) {
        const std::size_t end = value.find('|', start);
        fields[field] = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

// Splits at bars into exactly count fields. "X|=|5" with count 4 gives "X", "=", "5", "5";
// "a|b|c|d|e|f" with count 4 drops "e|f". An empty value gives one empty field, which is repeated.
void SplitFields(const std::string& value, std::string* fields, int count)
{
    std::size_t start = 0;
    int present = 0;
    for (; present < count; ++present) {
        const std::size_t end = value.find('|', start);
        if (end == std::string::npos) {
            // present++ counts this last field, so the fill loop below starts after it.
            fields[present++] = value.substr(start);
            break;
        }
        fields[present] = value.substr(start, end - start);
        start = end + 1;
    }
    // Missing fields repeat the last one present.
    for (int k = present; k < count; ++k)
        fields[k] = fields[present - 1];
}

void SubstituteText(std::string& text, const std::string& name, const std::string& value)
{
    ReplaceAll(text, name, value, true);
}

// Linear search of kOperatorTexts, ignoring letter case and matching whole texts; "IN RANGE" gives
// 2.
int OperatorCode(const std::string& text)
{
    for (int code = 0; code < kOperatorCount; ++code) {
        if (EqualsNoCase(text, kOperatorTexts[code]))
            return code;
    }
    return kUnknownOperator;
}

} // namespace script

namespace {

// Only A to Z are changed; every other byte keeps its value, so the result does not depend on the
// C locale.
std::string LowerAscii(std::string s)
{
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Byte order of the lower-case texts: <0, 0 or >0.
int CompareLowered(const std::string& a, const std::string& b)
{
    return LowerAscii(a).compare(LowerAscii(b));
}

} // namespace

// ---- RLV_Variable -------------------------------------------------------------

bool RLV_Variable::Parse(const std::string& valueText)
{
    // Six slots: name, function, then args[0] to args[3] taken from fields 2 to 5.
    std::string fields[6];
    script::SplitVariableFields(valueText, fields);
    name = fields[0];
    function = fields[1];
    for (int i = 0; i < 4; ++i)
        args[i] = fields[i + 2];
    // An argument with two or more "$" is left for substitution: the function is not read and type
    // stays VarUnresolved. AddVariable resolves it only when resolveOnAdd is set.
    for (const std::string& a : args) {
        if (std::count(a.begin(), a.end(), '$') >= 2) {
            type = VarUnresolved;
            return true;
        }
    }
    return Evaluate();
}

// Picks the function by name, ignoring case, sets type to match, and fills only that type's value
// field; the other value fields keep what they held. The registry and INI getters get a1, a2 and
// a4 as given and a3 converted to the getter's type. An unknown function gives VarUnresolved,
// whose ValueText is empty.
bool RLV_Variable::Evaluate()
{
    const std::string& a1 = args[0];
    const std::string& a2 = args[1];
    const std::string& a3 = args[2];
    const std::string& a4 = args[3];
    const std::string& f = function;
    if (EqualsNoCase(f, "GetIntKeyReg")) {
        type = VarInt;
        // The DWORD read is reinterpreted as signed, so 0xFFFFFFFF becomes -1.
        intValue = static_cast<int32_t>(
            env_->RegGetDword(a1, a2, static_cast<uint32_t>(script::ToInt(a3)), a4));
    } else if (EqualsNoCase(f, "GetStringKeyReg")) {
        type = VarString;
        value = env_->RegGetStdString(a1, a2, a3, a4);
    } else if (EqualsNoCase(f, "GetBoolKeyReg")) {
        type = VarBool;
        boolValue = env_->RegGetBool(a1, a2, script::ToInt(a3) != 0, a4);
    } else if (EqualsNoCase(f, "GetIntKeyIni")) {
        type = VarInt;
        intValue = env_->IniGetInt(a1, a2, script::ToInt(a3), a4);
    } else if (EqualsNoCase(f, "GetStringKeyIni")) {
        type = VarString;
        value = env_->IniGetString(a1, a2, a3, a4);
    } else if (EqualsNoCase(f, "GetBoolKeyIni")) {
        type = VarBool;
        boolValue = env_->IniGetBool(a1, a2, script::ToInt(a3) != 0, a4);
    } else if (EqualsNoCase(f, "GetFileVersion")) {
        type = VarString;
        // A missing file gives an empty version text without calling GetFileVersion.
        value = env_->PathExists(a1) ? env_->GetFileVersion(a1) : std::string();
    } else if (EqualsNoCase(f, "int")) {
        type = VarInt;
        intValue = script::ToInt(a1);
    } else if (EqualsNoCase(f, "add_int")) {
        type = VarInt;
        // Sums all four argument slots, including the empty ones left by a shorter line.
        int32_t sum = 0;
        for (const std::string& a : args)
            sum = script::AddWrapping(sum, script::ToInt(a));
        intValue = sum;
    } else if (EqualsNoCase(f, "string")) {
        type = VarString;
        value = a1;
    } else if (EqualsNoCase(f, "add_string")) {
        type = VarString;
        value = a1 + a2 + a3 + a4;
    } else if (EqualsNoCase(f, "bool")) {
        type = VarBool;
        boolValue = script::ToInt(a1) != 0;
    } else if (EqualsNoCase(f, "float")) {
        type = VarFloat;
        // Parsed as a double, then narrowed to float by ToFloat.
        floatValue = script::ToFloat(script::ToDouble(a1));
    } else if (EqualsNoCase(f, "add_float")) {
        type = VarFloat;
        double sum = 0.0;
        for (const std::string& a : args)
            sum += script::ToDouble(a);
        floatValue = script::ToFloat(sum);
    } else {
        type = VarUnresolved;
    }
    return true;
}

// Writes only into args; name and function are never rewritten, so substitution cannot change
// which function runs.
void RLV_Variable::Substitute(const RLV_Variable& earlier)
{
    const std::string text = earlier.ValueText();
    for (std::string& a : args)
        script::SubstituteText(a, earlier.name, text);
}

// A bool gives "1" or "0", so a condition can compare it numerically; an unresolved variable gives
// an empty text, so references to it are replaced by nothing.
std::string RLV_Variable::ValueText() const
{
    switch (type) {
    case VarString: return value;
    case VarInt: return IntToString(intValue);
    case VarBool: return boolValue ? "1" : "0";
    case VarFloat: return script::FormatFloat(floatValue);
    default: return std::string();
    }
}

// ---- RLV_Condition ------------------------------------------------------------

bool RLV_Condition::Parse(const std::string& valueText)
{
    // Fields are the left operand, the operator, and the first and second right operands. With
    // three fields, right2 repeats right1, so "X|in range|5" uses 5 for both bounds.
    std::string fields[4];
    script::SplitFields(valueText, fields, 4);
    left = fields[0];
    opText = fields[1];
    right1 = fields[2];
    right2 = fields[3];
    // The operator is looked up once here. An unknown text keeps kUnknownOperator, and Evaluate
    // then returns false.
    opCode = script::OperatorCode(opText);
    return true;
}

bool RLV_Condition::Evaluate() const
{
    // All three operands are converted up front, even for the file and string operators, which
    // ignore these numbers.
    const double l = script::ToDouble(left);
    const double r1 = script::ToDouble(right1);
    const double r2 = script::ToDouble(right2);
    switch (opCode) {
    case 0: return l == r1;
    case 1: return l != r1;
    // "in range" excludes both bounds and "in range including" includes them: a left value of 5
    // with bounds 5 and 10 fails case 2 and passes case 4.
    case 2: return r1 < l && l < r2;
    case 3: return l < r1 && l <= r2;
    case 4: return r1 <= l && l <= r2;
    case 5: return l > r1;
    case 6: return l >= r1;
    case 7: return l < r1;
    case 8: return l <= r1;
    case 9: return env_->PathExists(left);
    case 10: return !env_->PathExists(left);
    // right1 goes through int and then uint32_t, so a limit of -1 becomes 4294967295.
    case 11: return env_->GetFileSizeOf(left) > static_cast<uint32_t>(script::ToInt(right1));
    case 12: return env_->GetFileSizeOf(left) < static_cast<uint32_t>(script::ToInt(right1));
    case 13: return EqualsNoCase(left, right1);
    case 14: return !EqualsNoCase(left, right1);
    // Compares after lowering A to Z, byte by byte: "ABC" against "abd" gives less than, because
    // "abc" < "abd".
    case 15: return CompareLowered(left, right1) < 0;
    case 16: return CompareLowered(left, right1) > 0;
    default: return false;
    }
}

// Only the three operands are substituted; the operator text never is.
void RLV_Condition::Substitute(const RLV_Variable& variable)
{
    const std::string text = variable.ValueText();
    script::SubstituteText(left, variable.name, text);
    script::SubstituteText(right1, variable.name, text);
    script::SubstituteText(right2, variable.name, text);
}

// ---- RLV_Action (reading; running is the environment's) ----------------------

RLV_Action::RLV_Action(ScriptEnvironment& env) : env_(&env)
{
    // Runs in the constructor, so each action has its folder fields set before Parse fills type
    // and params.
    env_->PrepareAction(*this);
}

bool RLV_Action::Parse(const std::string& valueText)
{
    std::string fields[5];
    // Five fields: the action type, then params[0] to params[3]. Missing params repeat the last
    // field present, which may be the type itself: "Run" sets every param to "Run", and "Run|x"
    // sets all four to "x".
    script::SplitFields(valueText, fields, 5);
    type = fields[0];
    for (int i = 0; i < 4; ++i)
        params[i] = fields[i + 1];
    return true;
}

void RLV_Action::Substitute(const RLV_Variable& variable)
{
    const std::string text = variable.ValueText();
    for (std::string& p : params)
        script::SubstituteText(p, variable.name, text);
}

bool RLV_Action::Execute()
{
    return env_->ExecuteAction(*this);
}

// ---- RLV_Rule -----------------------------------------------------------------

void RLV_Rule::SetLogic(const std::string& text)
{
    // Empty, AND or ALL give 0; OR or ANY give 1. Any other text leaves logic unchanged, so an
    // unknown word keeps the earlier setting or the default AND.
    if (text.empty() || EqualsNoCase(text, "AND") || EqualsNoCase(text, "ALL"))
        logic = 0;
    else if (EqualsNoCase(text, "OR") || EqualsNoCase(text, "ANY"))
        logic = 1;
}

bool RLV_Rule::AddVariableLine(const std::string& valueText)
{
    // The rule's flag is copied before Parse so that AddVariable sees it when the variable is
    // added.
    auto variable = std::make_unique<RLV_Variable>(*env_);
    variable->resolveOnAdd = resolveVariablesOnAdd;
    if (!variable->Parse(valueText))
        return false;
    AddVariable(std::move(variable));
    return true;
}

bool RLV_Rule::AddConditionLine(const std::string& valueText)
{
    // Substitution happens later, in AddCondition, so only variables already in the rule are
    // applied to this condition.
    auto condition = std::make_unique<RLV_Condition>(*env_);
    if (!condition->Parse(valueText))
        return false;
    AddCondition(std::move(condition));
    return true;
}

bool RLV_Rule::AddActionLine(const std::string& valueText)
{
    // As with conditions, AddAction applies only the variables added before this line.
    auto action = std::make_unique<RLV_Action>(*env_);
    if (!action->Parse(valueText))
        return false;
    AddAction(std::move(action));
    return true;
}

void RLV_Rule::AddVariable(std::unique_ptr<RLV_Variable> variable)
{
    // The resolve step: every earlier variable substituted into the
    // arguments, then the function read. No script line sets the flag.
    if (variable->resolveOnAdd && variable->type == RLV_Variable::VarUnresolved) {
        for (const auto& earlier : variables)
            variable->Substitute(*earlier);
        variable->Evaluate();
    }
    variables.push_back(std::move(variable));
}

void RLV_Rule::AddCondition(std::unique_ptr<RLV_Condition> condition)
{
    // Variables are applied in the order they were added, over the whole text, so a name that
    // appears inside an earlier variable's inserted value is replaced as well.
    for (const auto& variable : variables)
        condition->Substitute(*variable);
    conditions.push_back(std::move(condition));
}

void RLV_Rule::AddAction(std::unique_ptr<RLV_Action> action)
{
    for (const auto& variable : variables)
        action->Substitute(*variable);
    actions.push_back(std::move(action));
}

void RLV_Rule::Evaluate()
{
    // AND stops at the first false condition and OR at the first true one, so later conditions are
    // not evaluated. With no conditions, an AND rule is met and an OR rule is not.
    if (logic == 0) {
        met = true;
        for (const auto& condition : conditions) {
            if (!condition->Evaluate()) {
                met = false;
                break;
            }
        }
    } else {
        met = false;
        for (const auto& condition : conditions) {
            if (condition->Evaluate()) {
                met = true;
                break;
            }
        }
    }
}

// Actions run in order. Each Execute result is not used; only the stop flag matters, which is
// copied into the rule and skips the remaining actions.
void RLV_Rule::Execute()
{
    if (!met)
        return;
    for (const auto& action : actions) {
        action->Execute();
        if (action->stop) {
            stop = true;
            break;
        }
    }
}

// ---- RLV_Engine ---------------------------------------------------------------

void RLV_Engine::ReadScript(const std::string& path)
{
    // Raw bytes: a line ends at its line feed, and the trim removes the
    // carriage return before it.
    std::ifstream in(path, std::ios::in | std::ios::binary);
    // A file that cannot be opened adds no rules; rules already held are kept.
    if (!in)
        return;
    ReadScriptFrom(in);
}

void RLV_Engine::ReadScriptFrom(std::istream& in)
{
    // The rule under construction. It joins rules when the next section starts or the input ends,
    // so a section with no lines still becomes a rule.
    std::unique_ptr<RLV_Rule> current;
    std::string line;
    while (std::getline(in, line, '\n')) {
        // Trimming comes before the checks, so indented comments and section headers are
        // recognised.
        TrimString(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (current)
                rules.push_back(std::move(current));
            // The name lies between "[" and the last "]"; "[Core] x" gives "Core". Without a "]",
            // the name is the rest of the line.
            const std::size_t close = line.rfind(']');
            std::string ruleName = close == std::string::npos ? line.substr(1)
                                                              : line.substr(1, close - 1);
            current = std::make_unique<RLV_Rule>(*env_, std::move(ruleName));
            continue;
        }
        // Lines before the first section are ignored.
        if (!current)
            continue;
        // The split is at the first "=", so values may contain "="; a line without one uses itself
        // as both key and value.
        const std::size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? line : line.substr(0, equals);
        const std::string value = equals == std::string::npos ? line : line.substr(equals + 1);
        if (EqualsNoCase(key, "Logic")) {
            current->SetLogic(value);
        } else if (value.empty()) {
            continue;
        } else if (StartsWithNoCase(key, "Var")) {
            current->AddVariableLine(value);
        } else if (StartsWithNoCase(key, "Condition")) {
            current->AddConditionLine(value);
        } else if (StartsWithNoCase(key, "Action")) {
            current->AddActionLine(value);
        }
    }
    if (current)
        rules.push_back(std::move(current));
}

bool RLV_Engine::Run()
{
    for (const auto& rule : rules) {
        // The status format is fetched for every rule; an empty one suppresses the report but not
        // the rule's actions.
        const std::string format = env_->LoadResourceString(IDS_PROCESSING);
        rule->Evaluate();
        if (!format.empty() && rule->met) {
            std::string text = format;
            // Only the first "%s" is replaced: with IDS_PROCESSING as "Processing [%s]...", rule
            // Core gives "Processing [Core]...".
            const std::size_t at = text.find("%s");
            if (at != std::string::npos)
                text.replace(at, 2, rule->name);
            env_->ReportStatus(text, true, env_->LoadResourceString(IDS_CRITERIA_MET));
        }
        rule->Execute();
        // A stop ends the run before later rules are evaluated, and false tells the caller an
        // action ended it.
        if (rule->stop)
            return false;
    }
    return true;
}
