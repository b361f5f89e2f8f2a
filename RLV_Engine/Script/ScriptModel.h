// The update script's model: an engine of rules, each rule with variables,
// conditions and actions, read from the script's text and run in script
// order. Everything here is plain text processing; whatever touches the
// machine goes through the ScriptEnvironment seam.
#pragma once
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "ScriptEnvironment.h"

// Ids of the library's string table.
enum ScriptStringId {
    IDS_DOWNLOAD_FILE = 1,   // "Download file"
    IDS_PROCESSING = 2,      // "Processing [%s]..."
    IDS_CRITERIA_MET = 3,    // "Criteria met"
};

// Condition operator codes; kUnknownOperator for a text that names none.
constexpr int kUnknownOperator = -1;
constexpr int kOperatorCount = 17;
// The operator texts, indexed by their code.
extern const char* const kOperatorTexts[kOperatorCount];

class RLV_Variable {
public:
    // The variable's type.
    enum Type {
        VarString = 0,
        VarInt = 1,
        VarBool = 2,
        VarFloat = 3,
        VarUnresolved = 4,
    };

    explicit RLV_Variable(ScriptEnvironment& env) : env_(&env) {}
    virtual ~RLV_Variable() = default;

    // Takes the fields of a variable line's value; evaluates at once unless an
    // argument holds "$" twice or more (then VarUnresolved). Always true.
    bool Parse(const std::string& value);
    // Reads the value the function names. Always true.
    bool Evaluate();
    // Puts an earlier variable's value text into the arguments.
    void Substitute(const RLV_Variable& earlier);
    // The text this variable stands for in later lines.
    std::string ValueText() const;

    std::string name;
    std::string value;
    std::string function;
    std::string args[4];
    bool resolveOnAdd = false;
    bool boolValue = false;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    int type = VarUnresolved;

private:
    ScriptEnvironment* env_;
};

class RLV_Condition {
public:
    explicit RLV_Condition(ScriptEnvironment& env) : env_(&env) {}
    virtual ~RLV_Condition() = default;

    bool Parse(const std::string& value);
    bool Evaluate() const;
    void Substitute(const RLV_Variable& variable);

    std::string left;
    std::string right1;
    std::string right2;
    int opCode = kUnknownOperator;
    // The operator as the line wrote it.
    std::string opText;

private:
    ScriptEnvironment* env_;
};

class RLV_Action {
public:
    // Fills the folders through the environment.
    explicit RLV_Action(ScriptEnvironment& env);
    virtual ~RLV_Action() = default;

    bool Parse(const std::string& value);
    // Into p1 to p4, never into the type.
    void Substitute(const RLV_Variable& variable);
    // Runs the action; sets stop when the run is to end.
    bool Execute();

    std::string type;
    std::string params[4];
    std::string appDir;
    std::string launcherPath;
    std::string restartBatPath;
    std::string tempDir;
    std::string preprocessBatPath;
    bool stop = false;

private:
    ScriptEnvironment* env_;
};

class RLV_Rule {
public:
    explicit RLV_Rule(ScriptEnvironment& env, std::string ruleName = std::string())
        : name(std::move(ruleName)), env_(&env) {}
    virtual ~RLV_Rule() = default;

    void SetLogic(const std::string& text);
    bool AddVariableLine(const std::string& value);
    bool AddConditionLine(const std::string& value);
    bool AddActionLine(const std::string& value);
    void AddVariable(std::unique_ptr<RLV_Variable> variable);
    void AddCondition(std::unique_ptr<RLV_Condition> condition);
    void AddAction(std::unique_ptr<RLV_Action> action);
    void Evaluate();
    void Execute();

    bool met = false;
    bool stop = false;
    int logic = 0;
    // Copied into each variable's resolveOnAdd by AddVariableLine; off.
    bool resolveVariablesOnAdd = false;
    std::vector<std::unique_ptr<RLV_Variable>> variables;
    std::vector<std::unique_ptr<RLV_Condition>> conditions;
    std::vector<std::unique_ptr<RLV_Action>> actions;
    std::string name;

private:
    ScriptEnvironment* env_;
};

class RLV_Engine {
public:
    explicit RLV_Engine(ScriptEnvironment& env) : env_(&env) {}
    virtual ~RLV_Engine() = default;

    // Reads the script file; a file that cannot be opened gives no rules.
    void ReadScript(const std::string& path);
    // Reads script text from a stream (the format rules).
    void ReadScriptFrom(std::istream& in);
    // Runs the rules in order; false when an action ended the run.
    bool Run();

    std::vector<std::unique_ptr<RLV_Rule>> rules;

private:
    ScriptEnvironment* env_;
};

namespace script {

// Format rule 9: name, function, a1 to a4 of a variable line's value.
void SplitVariableFields(const std::string& value, std::string fields[6]);
// Format rule 10: `count` fields of a condition or action line's value.
void SplitFields(const std::string& value, std::string* fields, int count);
// Every occurrence of name in text (case significant) replaced by the
// value; inserted text is never searched. An empty name changes nothing.
void SubstituteText(std::string& text, const std::string& name, const std::string& value);
// The operator code of a text (letter case ignored), or kUnknownOperator.
int OperatorCode(const std::string& text);

} // namespace script
