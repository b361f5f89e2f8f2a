// libFuzzer target of the update-script core: the input is a script.
// Checks, besides the absence of faults under the sanitizers:
//  - every variable, condition and action line gives the fields of format
//    rules 9 and 10 taken from the raw line by a plain split, with the
//    earlier variables substituted into conditions and actions;
//  - substitution equals splitting the text at each occurrence of the name
//    and joining the pieces with the value (inserted text never searched);
//  - the model written back as a canonical script reads back equal;
//  - after the run, each evaluated rule's `met` is the AND/OR fold of its
//    conditions, and no rule after a stopping one was evaluated.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "MemoryEnvironment.h"
#include "ScriptModel.h"

namespace {

// Prints the finding to stderr and aborts, so libFuzzer keeps the input as a crash; since it never
// returns, Expect needs no code after a failed check.
[[noreturn]] void FuzzFail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "FUZZ FINDING: %s: %s\n", what, detail.c_str());
    std::abort();
}

// Actions change nothing, so that conditions evaluate alike during and after
// the run; "restart|self" still stops it.
class FuzzEnvironment : public MemoryEnvironment {
public:
    // Seeds the in-memory registry, INI and file entries that script variables can read; the size
    // of "c:\\big" is the largest unsigned 32-bit value.
    FuzzEnvironment()
    {
        const std::string av = "SOFTWARE\\Orvane Technologies\\AntiVirus";
        SetRegistryDword(av, "Count", 7);
        SetRegistryString(av, "Text", "reg$V$text");
        SetRegistryBytes(av, "Odd", std::string("\x01\x02", 2));
        SetIni("c:\\a.ini", "s", "k", "12");
        SetIni("c:\\a.ini", "s", "b", "yes");
        SetFile("c:\\a.dll", 100, "1.0.0.1");
        SetFile("c:\\big", 0xFFFFFFFFu);
    }
    // Records each action's type and reports failure without changing anything; only a "restart"
    // action whose first parameter is "self", in any ASCII case, sets stop.
    bool ExecuteAction(RLV_Action& action) override
    {
        executed.push_back(action.type);
        if (EqualsNoCaseAscii(action.type, "restart") && EqualsNoCaseAscii(action.params[0], "self"))
            action.stop = true;
        return false;
    }

private:
    // Folds only ASCII A to Z before comparing, so "Restart" equals "RESTART"; strings of
    // different length are unequal at once.
    static bool EqualsNoCaseAscii(const std::string& a, const std::string& b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
            if (x != y)
                return false;
        }
        return true;
    }
};

// Always returns at least one piece: "a||b" on "|" gives "a", "", "b", a trailing separator gives
// a final empty piece, and an empty separator gives the whole string.
std::vector<std::string> Split(const std::string& s, const std::string& sep)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = sep.empty() ? std::string::npos : s.find(sep, start);
        if (at == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

// Inverse of Split, so Join(Split(s, sep), sep) equals s.
std::string Join(const std::vector<std::string>& parts, const std::string& sep)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? sep : std::string()) + parts[i];
    return out;
}

// Splitting first means the inserted value is never searched: "a$v$b$v$" with name "$v$" and value
// "1" splits to "a", "b", "" and joins to "a1b1".
std::string ReferenceSubstitute(const std::string& text, const std::string& name, const std::string& value)
{
    return name.empty() ? text : Join(Split(text, name), value);
}

// Lowers only ASCII letters, so keys such as "CONDITION1" and "Var" match the lower-case prefixes
// below.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// Trailing spaces, tabs, CR and LF are dropped but only spaces and tabs at the front, so a CRLF
// line loses its CR.
std::string ReferenceTrim(const std::string& line)
{
    std::size_t b = 0, e = line.size();
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r' || line[e - 1] == '\n'))
        --e;
    while (b < e && (line[b] == ' ' || line[b] == '\t'))
        ++b;
    return line.substr(b, e - b);
}

// The expected fields of one line, by the plain split.
std::vector<std::string> VariableFields(const std::string& value)
{
    std::vector<std::string> p = Split(value, "|");
    std::vector<std::string> f(6);
    f[0] = p[0];
    f[1] = p.size() == 1 ? value : p[1];
    for (std::size_t k = 2; k < 6; ++k)
        if (p.size() > k)
            f[k] = p[k];
    return f;
}

// Missing fields repeat the last piece: "a|b" with a count of 4 gives a, b, b, b. Split never
// returns an empty list, so the index is always valid.
std::vector<std::string> LineFields(const std::string& value, std::size_t count)
{
    std::vector<std::string> p = Split(value, "|");
    std::vector<std::string> f(count);
    for (std::size_t k = 0; k < count; ++k)
        f[k] = p[k < p.size() ? k : p.size() - 1];
    return f;
}

void Expect(bool ok, const char* what, const std::string& detail)
{
    if (!ok)
        FuzzFail(what, detail);
}

// Rereads the raw script line by line and matches each var, condition and action line, in order,
// to the next entry of that kind in the current rule of the engine.
void CheckFieldsAgainstRawLines(const std::string& text, const RLV_Engine& engine)
{
    std::vector<std::string> lines = Split(text, "\n");
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();   // the reader sees no line after a final line feed
    // Starts at -1 so that the first bracketed header selects rule 0; lines before any header are
    // skipped.
    long rule = -1;
    std::size_t nv = 0, nc = 0, na = 0;
    for (const std::string& raw : lines) {
        const std::string line = ReferenceTrim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            ++rule;
            nv = nc = na = 0;
            Expect(static_cast<std::size_t>(rule) < engine.rules.size(), "rule count", line);
            continue;
        }
        if (rule < 0)
            continue;
        const RLV_Rule& r = *engine.rules[static_cast<std::size_t>(rule)];
        const std::size_t eq = line.find('=');
        const std::string key = Lower(eq == std::string::npos ? line : line.substr(0, eq));
        const std::string value = eq == std::string::npos ? line : line.substr(eq + 1);
        // A line without "=" uses the whole line as its value, so only a line ending in a bare "="
        // has an empty value.
        if (key == "logic" || value.empty())
            continue;
        // Keys are matched by prefix, so "Var1" and "Variable" both count as variable lines.
        if (key.compare(0, 3, "var") == 0) {
            Expect(nv < r.variables.size(), "variable count", line);
            const RLV_Variable& v = *r.variables[nv++];
            std::vector<std::string> f = VariableFields(value);
            Expect(v.name == f[0] && v.function == f[1] && v.args[0] == f[2] && v.args[1] == f[3] &&
                       v.args[2] == f[4] && v.args[3] == f[5],
                   "variable fields", line);
        } else if (key.compare(0, 9, "condition") == 0 || key.compare(0, 6, "action") == 0) {
            // The key starts with either "condition" or "action", so its first letter tells them
            // apart.
            const bool condition = key[0] == 'c';
            std::vector<std::string> f = LineFields(value, condition ? 4 : 5);
            // An action's type (field 0) is not substituted; each field gets every variable
            // declared earlier in this rule, in order, each applied to the previous result.
            for (std::size_t k = condition ? 0 : 1; k < f.size(); ++k) {
                if (condition && k == 1)
                    continue;   // the operator is not substituted
                for (std::size_t i = 0; i < nv; ++i)
                    f[k] = ReferenceSubstitute(f[k], r.variables[i]->name, r.variables[i]->ValueText());
            }
            if (condition) {
                Expect(nc < r.conditions.size(), "condition count", line);
                const RLV_Condition& c = *r.conditions[nc++];
                Expect(c.left == f[0] && c.opText == f[1] && c.right1 == f[2] && c.right2 == f[3],
                       "condition fields", line);
            } else {
                Expect(na < r.actions.size(), "action count", line);
                const RLV_Action& a = *r.actions[na++];
                Expect(a.type == f[0] && a.params[0] == f[1] && a.params[1] == f[2] &&
                           a.params[2] == f[3] && a.params[3] == f[4],
                       "action fields", line);
            }
        }
    }
    // The number of header lines must equal the engine's rule count.
    Expect(static_cast<long>(engine.rules.size()) == rule + 1, "rule count", "at the end");
}

// Conditions and actions come before the variables, so that nothing is
// substituted again; every value ends in "|" so the trim takes nothing.
std::string Canonical(const RLV_Engine& engine)
{
    std::string out;
    for (const auto& r : engine.rules) {
        out += "[" + r->name + "]\n";
        out += r->logic ? "Logic=OR\n" : "Logic=AND\n";
        for (const auto& c : r->conditions)
            out += "Condition=" + c->left + "|" + c->opText + "|" + c->right1 + "|" + c->right2 + "|\n";
        for (const auto& a : r->actions)
            out += "Action=" + a->type + "|" + a->params[0] + "|" + a->params[1] + "|" + a->params[2] +
                   "|" + a->params[3] + "|\n";
        for (const auto& v : r->variables)
            out += "Var=" + v->name + "|" + v->function + "|" + v->args[0] + "|" + v->args[1] + "|" +
                   v->args[2] + "|" + v->args[3] + "|\n";
    }
    return out;
}

// Includes the parsed operator code, variable type and value text, so the round trip compares the
// interpretation as well as the raw fields.
std::string Describe(const RLV_Engine& engine)
{
    std::string out;
    for (const auto& r : engine.rules) {
        out += "R " + r->name + " " + std::to_string(r->logic) + "\n";
        for (const auto& c : r->conditions)
            out += "C " + c->left + "|" + c->opText + "|" + c->right1 + "|" + c->right2 + " " +
                   std::to_string(c->opCode) + "\n";
        for (const auto& a : r->actions)
            out += "A " + a->type + "|" + a->params[0] + "|" + a->params[1] + "|" + a->params[2] + "|" +
                   a->params[3] + "\n";
        for (const auto& v : r->variables)
            out += "V " + v->name + "|" + v->function + "|" + v->args[0] + "|" + v->args[1] + "|" +
                   v->args[2] + "|" + v->args[3] + " " + std::to_string(v->type) + " " + v->ValueText() +
                   "\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    FuzzEnvironment env;
    RLV_Engine engine(env);
    {
        std::istringstream in(text);
        engine.ReadScriptFrom(in);
    }
    CheckFieldsAgainstRawLines(text, engine);

    // Substitution against the split-and-join reference, on pieces of the input.
    {
        // The first three input lines serve as the subject, the name and the value.
        std::vector<std::string> parts = Split(text, "\n");
        if (parts.size() >= 3) {
            std::string subject = parts[0];
            script::SubstituteText(subject, parts[1], parts[2]);
            Expect(subject == ReferenceSubstitute(parts[0], parts[1], parts[2]), "substitution", parts[0]);
        }
    }

    // Canonical round trip.
    const std::string canonical = Canonical(engine);
    {
        // A fresh environment with the same seeded values makes the variable values of the second
        // engine match those of the first.
        FuzzEnvironment env2;
        RLV_Engine again(env2);
        std::istringstream in(canonical);
        again.ReadScriptFrom(in);
        const std::string a = Describe(engine);
        const std::string b = Describe(again);
        Expect(a == b, "canonical round trip", a + "\n----\n" + b);
    }

    // The run and the fold of each rule's conditions.
    const bool completed = engine.Run();
    bool stopped = false;
    for (const auto& r : engine.rules) {
        if (stopped) {
            Expect(!r->met, "rule evaluated after a stop", r->name);
            continue;
        }
        // The fold starts true for AND (logic 0) and false for OR, so a rule with no conditions is
        // met under AND and unmet under OR; actions change nothing, so Evaluate gives after the
        // run what it gave during it.
        bool fold = r->logic == 0;
        for (const auto& c : r->conditions)
            fold = r->logic == 0 ? (fold && c->Evaluate()) : (fold || c->Evaluate());
        Expect(r->met == fold, "met is not the fold of the conditions", r->name);
        // Once a rule has stopped, every later rule must still have met false.
        if (r->stop)
            stopped = true;
    }
    // Run reports completion exactly when no evaluated rule stopped.
    Expect(completed == !stopped, "run result", completed ? "true" : "false");
    return 0;
}
