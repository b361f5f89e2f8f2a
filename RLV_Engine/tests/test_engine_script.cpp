// ExecuteUpdateEngine over the real registry, ini files and file versions:
// variables, results, status reports and run order.
#include <gtest/gtest.h>

#include "EngineModule.h"
#include "EngineTestSupport.h"
#include "IniFile.h"
#include "Registry.h"
#include "UpdateEngine.h"

using namespace enginetest;

// Each kind of variable is read from the real registry, an ini file and file versions. All are
// then joined into one ini value, so a single comparison checks them in order.
TEST(EngineScript, VariablesReadTheMachine)
{
    AppFolder app("vars");
    // Written under the subkey "Sub" of kTestKey. $a$ reads it back through that subkey.
    ASSERT_TRUE(RegSetDword("Sub", "Count", 42, kTestKey));
    ASSERT_TRUE(RegSetString(nullptr, "Text", "from registry", kTestKey));
    ASSERT_TRUE(RegSetBool(nullptr, "Flag", true, kTestKey));
    const BYTE three[3] = {1, 2, 3};
    // Three bytes are too few for an integer: the expected text shows $b$ falling back to its
    // default 7.
    ASSERT_TRUE(RegWriteValue(kTestKey, "Short", REG_BINARY, three, 3));
    const std::string ini = app / "settings.ini";
    ASSERT_TRUE(IniWriteString("Main", "Name", "from ini", ini.c_str()));
    ASSERT_TRUE(IniWriteInt("Main", "Level", -12, ini.c_str()));
    ASSERT_TRUE(IniWriteBool("Main", "On", true, ini.c_str()));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.1.signed.dll").c_str(), (app / "Lib.dll").c_str(), FALSE));
    WriteText(app / "plain.txt", "no version here");
    const std::string out = app / "out.ini";
    const std::string key = kTestKey;

    // $d$ names a missing subkey and gets "none". $i$ asks for an absent key whose default 1
    // becomes bool 1. $k$ (a file without a version) and $l$ (a missing file) give empty text,
    // shown as "[]".
    const std::string script =
        "[Read]\n"
        "Var=$a$|GetIntKeyReg|Sub|Count|7|" + key + "\n"
        "Var=$b$|GetIntKeyReg||Short|7|" + key + "\n"
        "Var=$c$|GetStringKeyReg||Text|none|" + key + "\n"
        "Var=$d$|GetStringKeyReg|Missing|Text|none|" + key + "\n"
        "Var=$e$|GetBoolKeyReg||Flag|0|" + key + "\n"
        "Var=$f$|GetIntKeyIni|Main|Level|0|" + ini + "\n"
        "Var=$g$|GetStringKeyIni|Main|Name|none|" + ini + "\n"
        "Var=$h$|GetBoolKeyIni|Main|On|0|" + ini + "\n"
        "Var=$i$|GetBoolKeyIni|Main|Off|1|" + ini + "\n"
        "Var=$j$|GetFileVersion|" + app.Path() + "Lib.dll\n"
        "Var=$k$|GetFileVersion|" + app.Path() + "plain.txt\n"
        "Var=$l$|GetFileVersion|" + app.Path() + "missing.dll\n"
        "Action=SetStringKeyIni|Out|values|$a$,$b$,$c$,$d$,$e$,$f$,$g$,$h$,$i$,$j$,[$k$],[$l$]|" + out + "\n";
    EXPECT_EQ(RunScript(app, script), 0);
    EXPECT_EQ(IniGetString("Out", "values", "", out.c_str()),
              "42,7,from registry,none,1,-12,from ini,1,1,1.0.0.1,[],[]");
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKey);
}

TEST(EngineScript, ResultsAndReports)
{
    AppFolder app("results");
    Reports().clear();
    // A missing script file, an empty script and a null path each return 0 and report nothing.
    EXPECT_EQ(ExecuteUpdateEngine(nullptr, (app / "none.txt").c_str(), RecordStatus, nullptr), 0);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(RunScript(app, ""), 0);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(ExecuteUpdateEngine(nullptr, nullptr, RecordStatus, nullptr), 0);

    const std::string out = app / "out.ini";
    // Only [Met] and [Stopping] are reported: [Not met] fails its condition, and [Or none] has OR
    // logic with no condition, which is not met. The restart in [Stopping] ends the run, so
    // neither its second action nor [Later] runs, and the result is -1.
    const std::string script = "[Met]\nAction=SetIntKeyIni|S|first|1|" + out +
                               "\n[Not met]\nCondition=1|=|2\nAction=SetIntKeyIni|S|never|1|" + out +
                               "\n[Or none]\nLogic=OR\nAction=SetIntKeyIni|S|never|1|" + out +
                               "\n[Stopping]\nAction=restart|self\nAction=SetIntKeyIni|S|never|1|" + out +
                               "\n[Later]\nAction=SetIntKeyIni|S|never|1|" + out + "\n";
    EXPECT_EQ(RunScript(app, script), -1);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[0].text, "Processing [Met]...");
    EXPECT_EQ(Reports()[0].flag, 1u);
    EXPECT_EQ(Reports()[0].detail, "Criteria met");
    EXPECT_EQ(Reports()[1].text, "Processing [Stopping]...");
    EXPECT_EQ(IniGetInt("S", "first", 0, out.c_str()), 1);
    EXPECT_EQ(IniGetInt("S", "never", 0, out.c_str()), 0);
    // The restart action leaves Restart.bat in the program folder.
    EXPECT_TRUE(FileExists(app / "Restart.bat"));

    // Without a status callback the run goes on alike.
    const std::string path = app.Scratch() + "\\update.txt";
    EXPECT_EQ(ExecuteUpdateEngine(nullptr, path.c_str(), nullptr, nullptr), -1);
}

// Ids 1 to 3 give the texts the reports use. Id 4 has no entry and gives an empty string.
TEST(EngineScript, StringTableOfTheLibrary)
{
    EXPECT_EQ(LoadResourceString(1), "Download file");
    EXPECT_EQ(LoadResourceString(2), "Processing [%s]...");
    EXPECT_EQ(LoadResourceString(3), "Criteria met");
    EXPECT_EQ(LoadResourceString(4), "");
}

TEST(EngineScript, FileTestSeesAnEarlierDeleteWhileTheVariableKeepsItsValue)
{
    AppFolder app("order");
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Old.dll").c_str(), FALSE));
    const std::string out = app / "out.ini";
    const std::string script = "[Delete]\nAction=delete_file|Old.dll\n"
                               "[Check]\nVar=$v$|GetFileVersion|" + app.Path() + "Old.dll\n"
                               "Condition=" + app.Path() + "Old.dll|file not exists\n"
                               "Condition=$v$|string equal|1.0.0.0\n"
                               "Condition=" + app.Path() + "Old.dll|file size less than|1\n"
                               "Action=SetStringKeyIni|S|seen|$v$|" + out + "\n";
    EXPECT_EQ(RunScript(app, script), 0);
    EXPECT_FALSE(FileExists(app / "Old.dll"));
    EXPECT_EQ(IniGetString("S", "seen", "", out.c_str()), "1.0.0.0");
}
