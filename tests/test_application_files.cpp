// The application's own files and arguments: the command line, the recent-files list, the
// recovery copy and the checked reads under them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/CommandLine.h"
#include "app/RecentFiles.h"
#include "app/Recovery.h"
#include "app/SafeFile.h"
#include "core/AtomicFile.h"
#include "document_support.h"

using namespace core;
using namespace app;

namespace fs = std::filesystem;

namespace
{
using doctest::TempFolder;

// The program name goes in at index 0 because parseCommandLine takes a main-style count and array,
// so the arguments under test start at index 1. The vector is taken by value, which leaves the
// caller's case table unchanged. No null pointer follows the last element, unlike a real argv, so
// the count is the only bound.
app::CommandLine parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "varn-node");
    return app::parseCommandLine((int)args.size(), args.data());
}

// Sets an environment variable for one scope.
struct Env
{
    std::string name;
    std::string old;
    // Tells an unset variable from one set to the empty string, since old is empty in both cases
    // and the destructor must restore them differently.
    bool had;
    // A null value unsets the variable for the scope. The old text is copied before setenv runs,
    // because the pointer getenv returns need not survive a change to the environment.
    Env(const char* n, const char* value) : name(n), had(std::getenv(n) != nullptr)
    {
        if (had)
            old = std::getenv(n);
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    // Nested scopes on the same variable unwind in reverse order, so each one puts back what it
    // found: an inner HOME restores the outer test value before the outer one restores the real
    // one.
    ~Env()
    {
        if (had)
            ::setenv(name.c_str(), old.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

} // namespace

//-----------------------------------------------------------------------------
// Command line
//-----------------------------------------------------------------------------

TEST(CommandLine, ParsesEachFormOfTheLine)
{
    struct Case
    {
        std::vector<const char*> args;
        app::CommandLineAction action;
        std::string graph;
        std::vector<std::string> images;
        std::vector<std::string> render;
        // A piece of the expected message; empty means that no error text at all is expected.
        std::string errorHas;
    };
    // The rows also fix which action wins: help beats version in either position tested, and an
    // unknown option beats help. An error row expects no images even when a.png came before the
    // bad option, while the help row keeps its a.png. After "--" even "--help" is a file name, and
    // after a leading "--render" the rest is passed on unparsed, "--output" included.
    const Case cases[] = {
        {{}, app::CommandLineAction_Run, "", {}, {}, ""},
        {{"a.png", "b.jpg"}, app::CommandLineAction_Run, "", {"a.png", "b.jpg"}, {}, ""},
        {{"g.varn"}, app::CommandLineAction_Run, "g.varn", {}, {}, ""},
        {{"x.png", "G.VARN", "y.png"}, app::CommandLineAction_Run, "G.VARN", {"x.png", "y.png"}, {}, ""},
        {{".varn"}, app::CommandLineAction_Run, "", {".varn"}, {}, ""},  // a hidden file, no extension
        {{"notes.txt"}, app::CommandLineAction_Run, "", {"notes.txt"}, {}, ""},
        {{"-"}, app::CommandLineAction_Run, "", {"-"}, {}, ""},
        {{"--", "--help", "-x.png"}, app::CommandLineAction_Run, "", {"--help", "-x.png"}, {}, ""},
        {{"--help"}, app::CommandLineAction_Help, "", {}, {}, ""},
        {{"-h"}, app::CommandLineAction_Help, "", {}, {}, ""},
        {{"a.png", "--help"}, app::CommandLineAction_Help, "", {"a.png"}, {}, ""},
        {{"--version", "--help"}, app::CommandLineAction_Help, "", {}, {}, ""},
        {{"--version"}, app::CommandLineAction_Version, "", {}, {}, ""},
        {{"--render", "g.varn", "--output", "o.png"}, app::CommandLineAction_Render, "", {}, {"g.varn", "--output", "o.png"}, ""},
        {{"--render"}, app::CommandLineAction_Render, "", {}, {}, ""},
        {{"--bogus"}, app::CommandLineAction_Error, "", {}, {}, "unknown option '--bogus'"},
        {{"a.png", "-v"}, app::CommandLineAction_Error, "", {}, {}, "unknown option '-v'"},
        {{"--help", "--bogus"}, app::CommandLineAction_Error, "", {}, {}, "unknown option"},
        {{"a.png", "--render", "g.varn"}, app::CommandLineAction_Error, "", {}, {}, "--render must be the first"},
        {{"a.varn", "b.varn"}, app::CommandLineAction_Error, "", {}, {}, "only one graph"},
        {{"--x\n\x1b[2J"}, app::CommandLineAction_Error, "", {}, {}, "'--x\\n\\x1b[2J'"},
    };
    for (const Case& c : cases)
    {
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + " ";
        // Names the failing row by its arguments, as the expectations below are shared by the
        // whole table.
        SCOPED_TRACE(line);
        const app::CommandLine cmd = parse(c.args);
        EXPECT_EQ(cmd.action, c.action);
        EXPECT_EQ(cmd.graph, c.graph);
        EXPECT_EQ(cmd.images, c.images);
        EXPECT_EQ(cmd.renderArgs, c.render);
        // The empty case needs its own comparison: searching for an empty string succeeds in any
        // text, so the find below would accept an unexpected error.
        if (c.errorHas.empty())
            EXPECT_EQ(cmd.error, "");
        else
        {
            EXPECT_NE(cmd.error.find(c.errorHas), std::string::npos) << cmd.error;
            // The row with a newline and an escape byte in the option depends on this: the parser
            // has to spell them out as \n and \x1b, so that an argument cannot break the message
            // or drive the terminal.
            EXPECT_EQ(cmd.error.find('\n'), std::string::npos) << "error is one line: " << cmd.error;
        }
    }
}

TEST(CommandLine, ActionsWithoutAWindowPrintAndExitWithTheirStatus)
{
    struct Case
    {
        std::vector<const char*> args;
        int status;
        // Selects the stream that must hold the text; the other one must stay empty.
        bool toOut;  // standard output (else standard error)
        std::string has;
    };
    const Case cases[] = {
        {{"--help"}, 0, true, "usage: varn-node [FILE...]"},
        {{"--version"}, 0, true, "varn-node 0.2.0\n"},
        {{"--nope"}, 2, false, "varn-node: unknown option '--nope'\nusage: varn-node"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args[0]);
        std::ostringstream out, err;
        EXPECT_EQ(app::runCommandLine(parse(c.args), out, err), c.status);
        // str() returns a temporary string, which binding to a const reference keeps alive to the
        // end of the loop body.
        const std::string& written = c.toOut ? out.str() : err.str();
        const std::string& silent = c.toOut ? err.str() : out.str();
        EXPECT_NE(written.find(c.has), std::string::npos) << written;
        EXPECT_EQ(silent, "");
    }
    // An ordinary run returns -1, which differs from the exit statuses 0 and 2 above, and prints
    // nothing, so the caller can tell that it should carry on instead of exiting.
    std::ostringstream out, err;
    EXPECT_EQ(app::runCommandLine(parse({"a.png"}), out, err), -1);
    EXPECT_EQ(out.str() + err.str(), "");
}

//-----------------------------------------------------------------------------
// Checked reads and folders
//-----------------------------------------------------------------------------

TEST(SafeFile, ReadsOnlyRegularFilesWithinTheLimit)
{
    TempFolder dir;
    doctest::writeFile(dir / "small", "hello");
    doctest::writeFile(dir / "big", std::string(2000, 'x'));
    // Asserted and not just expected: without the pipe the "fifo" row would fail as a missing file
    // and say nothing about pipes.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    struct Case
    {
        std::string name;
        bool ok;
        // Set only for the row whose file does not exist, so a caller can tell "nothing there yet"
        // from a file that is there but refused.
        bool missing;
        std::string why;
    };
    const Case cases[] = {
        {"small", true, false, ""},
        {"big", false, false, "larger than 1000 bytes"},
        {"fifo", false, false, "not a regular file"},  // would block forever if opened blocking
        {"folder", false, false, "not a regular file"},
        {"nothing", false, true, "no such file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts with text in it so that a failed read is seen to clear the output, not merely to
        // leave it alone.
        std::string out = "stale", err;
        // Starts as the opposite of the expected value, so a call that leaves the flag unset fails
        // the row whichever way it should go.
        bool missing = !c.missing;
        EXPECT_EQ(app::readSmallFile(dir / c.name, 1000, out, &err, &missing), c.ok);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(out, c.ok ? "hello" : "");
        if (!c.ok)
        {
            EXPECT_NE(err.find(c.why), std::string::npos) << err;
        }
    }
}

TEST(SafeFile, FoldersAreMadeWithTheirParents)
{
    TempFolder dir;
    std::string err;
    // None of the three levels exists yet, so a call that made only the last one would fail here.
    EXPECT_TRUE(app::makeFolders(dir / "a/b/c", &err)) << err;
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    doctest::writeFile(dir / "file", "x");
    // A regular file stands where a parent folder is needed, so the folder cannot be made and the
    // reason must be reported.
    EXPECT_FALSE(app::makeFolders(dir / "file/sub", &err));
    EXPECT_FALSE(err.empty());

}

TEST(SafeFile, XdgFoldersIgnoreRelativeValues)
{
    // Pins the fallback base, so the expected paths do not depend on the account that runs the
    // tests.
    Env home("HOME", "/home/someone");
    {
        Env xdg("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(app::RecentFiles::defaultFile(), "/cfg/varn-node/recent.json");
    }
    {
        // A relative value would make the file's place depend on the current directory, so it is
        // treated as if unset and the path falls back to .config under HOME.
        Env xdg("XDG_CONFIG_HOME", "relative/cfg");
        EXPECT_EQ(app::RecentFiles::defaultFile(), "/home/someone/.config/varn-node/recent.json");
    }
    {
        Env xdg("XDG_STATE_HOME", nullptr);
        EXPECT_EQ(app::Recovery::defaultFolder(), "/home/someone/.local/state/varn-node");
    }
    {
        // An empty value counts as unset, and with HOME gone too there is no base left. The result
        // is an empty path, which Recovery takes as recovery being off.
        Env xdg("XDG_STATE_HOME", "");
        Env noHome("HOME", nullptr);
        EXPECT_EQ(app::Recovery::defaultFolder(), "");
    }
}

//-----------------------------------------------------------------------------
// Recent files
//-----------------------------------------------------------------------------

TEST(RecentFilesList, AListThatIsASymbolicLinkIsWrittenThroughIt)
{
    TempFolder dir;
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "config");
    doctest::writeFile(dir / "dotfiles/recent.json", R"({"format": "varn-node-recent", "version": 1, "files": []})");
    // A relative link target is resolved from the folder that holds the link, so this one climbs
    // out of config and into dotfiles.
    fs::create_symlink("../dotfiles/recent.json", dir / "config/recent.json");
    app::RecentFiles list;
    list.file = dir / "config/recent.json";
    ASSERT_TRUE(list.add("/a.varn")) << list.lastError;
    // Saving by renaming a new file over the given path would replace the link itself, leaving the
    // real list in dotfiles stale.
    EXPECT_TRUE(fs::is_symlink(dir / "config/recent.json"));
    EXPECT_NE(doctest::readFile(dir / "dotfiles/recent.json").find("/a.varn"), std::string::npos);
    // No temporary file may stay behind next to the link either.
    EXPECT_EQ(doctest::entries(dir / "config"), std::vector<std::string>{"recent.json"});
}

TEST(RecentFilesList, BrokenFilesAreRefusedWholeAndLeftInPlace)
{
    const std::string good = R"({"format": "varn-node-recent", "version": 1, "files": ["/a.varn"]})";
    // Each pair is a file's content and a piece of the message it must cause. The NUL row passes a
    // length of 8, one NUL plus seven letters, because a plain literal would end at the NUL. 1e400
    // lies beyond the largest double, about 1.8e308. 18446744073709551615 is 2^64 - 1 and has to
    // be reported in full, not wrapped to a smaller or negative number. "entry 2" counts from one:
    // the number 3 sits at index 1.
    const std::pair<std::string, std::string> cases[] = {
        {"", "invalid JSON"},
        {"{\"format\": ", "invalid JSON"},
        {R"({"format": "varn-node-recent", "version": 1, "files": [], "size": 1e400})", "outside the range of a double"},
        {good + std::string("\0garbage", 8), "NUL"},
        {good + " []", "invalid JSON"},
        {R"({"format": "varn-node-recent", "version": 18446744073709551615, "files": []})",
         "\"version\" 18446744073709551615 is not supported"},
        {R"({"format": "varn-node-recent", "version": 0, "files": []})", "\"version\" 0 is not supported"},
        {"[1, 2]", "not a JSON object"},
        {R"({"version": 1, "files": []})", "\"format\""},
        {R"({"format": "varn-node-graph", "version": 1, "files": []})", "\"format\""},
        {R"({"format": "varn-node-recent", "files": []})", "\"version\""},
        {R"({"format": "varn-node-recent", "version": "1", "files": []})", "\"version\""},
        {R"({"format": "varn-node-recent", "version": 2, "files": []})", "not supported"},
        {R"({"format": "varn-node-recent", "version": 1})", "\"files\""},
        {R"({"format": "varn-node-recent", "version": 1, "files": "/a.varn"})", "\"files\""},
        {R"({"format": "varn-node-recent", "version": 1, "files": ["/a.varn", 3]})", "entry 2"},
        {R"({"format": "varn-node-recent", "version": 1, "files": ["relative.varn"]})", "absolute"},
        {R"({"format": "varn-node-recent", "version": 1, "files": [""]})", "absolute"},
        {R"({"format": "varn-node-recent", "version": 1, "files": ["/a\u0000b"]})", "absolute"},
    };
    TempFolder dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        doctest::writeFile(dir / "recent.json", c.first);
        app::RecentFiles list;
        list.file = dir / "recent.json";
        // An entry from before the load shows that a refused file empties the list, leaving
        // neither old paths nor the valid part of a half-good file.
        list.paths = {"/stale.varn"};
        EXPECT_FALSE(list.load());
        EXPECT_TRUE(list.paths.empty());
        EXPECT_NE(list.lastError.find(c.second), std::string::npos) << list.lastError;
        EXPECT_EQ(doctest::readFile(list.file), c.first) << "a broken list is not rewritten on reading";
    }
    doctest::writeFile(dir / "recent.json", good);
    app::RecentFiles list;
    list.file = dir / "recent.json";
    // The control for the table: the same text that two rows extend with trailing bytes loads
    // without error when it stands alone.
    EXPECT_TRUE(list.load());
    EXPECT_EQ(list.paths, std::vector<std::string>{"/a.varn"});
    EXPECT_EQ(list.lastError, "");

    // Not a regular file, and no file at all (the first run).
    fs::remove(list.file);
    // A missing file is a success with an empty list, so a first run reports no error.
    EXPECT_TRUE(list.load());
    EXPECT_TRUE(list.paths.empty());
    // The pipe can take the list's own path only because the file was removed above.
    ASSERT_EQ(::mkfifo(list.file.c_str(), 0600), 0);
    EXPECT_FALSE(list.load());
    EXPECT_NE(list.lastError.find("not a regular file"), std::string::npos);
}

TEST(RecentFilesList, KeepsTenNewestFirstWithoutDuplicates)
{
    TempFolder dir;
    app::RecentFiles list;
    list.file = dir / "cfg/varn-node/recent.json";  // the folders are made on the first save
    // Twelve adds to a list of ten push out the two oldest, leaving 12 down to 3.
    for (int i = 1; i <= 12; ++i)
        ASSERT_TRUE(list.add("/g/" + std::to_string(i) + ".varn")) << list.lastError;
    // An entry already listed moves to the front and pushes nothing out: 5, 12, 11, 10, 9, 8, 7,
    // 6, 4, 3.
    ASSERT_TRUE(list.add("/g/5.varn"));
    // The path is normalised before it is compared, so this spelling matches /g/12.varn and moves
    // it to the front instead of adding an eleventh entry. No folder x exists, so the dots are
    // resolved from the text alone.
    ASSERT_TRUE(list.add("/g/./x/../12.varn"));
    const std::vector<std::string> want = {"/g/12.varn", "/g/5.varn", "/g/11.varn", "/g/10.varn", "/g/9.varn",
                                           "/g/8.varn",  "/g/7.varn", "/g/6.varn",  "/g/4.varn",  "/g/3.varn"};
    EXPECT_EQ(list.paths, want);

    // What another run reads back, and the file's own form.
    app::RecentFiles again;
    again.file = list.file;
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.paths, want);
    const std::string text = doctest::readFile(list.file);
    // rfind with position 0 can match only at the start, which makes this a prefix test: the keys
    // must come in this order with two-space indentation.
    EXPECT_EQ(text.rfind("{\n  \"format\": \"varn-node-recent\",\n  \"version\": 1,\n  \"files\": [\n", 0), 0u) << text;

    // A hand-made file with duplicates and more than ten entries is read deduplicated and cut.
    std::string files;
    // Fifteen entries with twelve distinct names: 0 to 11, then 0, 1 and 2 again. The file's order
    // is kept, so the ten that remain are 0 to 9.
    for (int i = 0; i < 15; ++i)
        files += std::string(i ? ", " : "") + "\"/h/" + std::to_string(i % 12) + ".varn\"";
    doctest::writeFile(list.file, R"({"format": "varn-node-recent", "version": 1, "files": [)" + files + "]}");
    ASSERT_TRUE(again.load());
    ASSERT_EQ(again.paths.size(), 10u);
    EXPECT_EQ(again.paths.front(), "/h/0.varn");
    EXPECT_EQ(again.paths.back(), "/h/9.varn");

    ASSERT_TRUE(again.remove("/h/3.varn"));
    EXPECT_EQ(std::count(again.paths.begin(), again.paths.end(), "/h/3.varn"), 0);
}

TEST(RecentFilesList, TwoRunsKeepEachOthersEntriesAndABrokenListIsReplacedOnSave)
{
    TempFolder dir;
    app::RecentFiles a, b;
    a.file = b.file = dir / "recent.json";
    ASSERT_TRUE(a.load());
    ASSERT_TRUE(b.load());
    ASSERT_TRUE(a.add("/one.varn"));
    // b loaded before a saved, so its own list is still empty. For /one.varn to appear below, add
    // has to read the file again and merge it before writing.
    ASSERT_TRUE(b.add("/two.varn"));
    EXPECT_EQ(b.paths, (std::vector<std::string>{"/two.varn", "/one.varn"}));

    doctest::writeFile(a.file, "garbage");
    ASSERT_TRUE(a.add("/three.varn"));
    // With the file unreadable, a falls back on the entries it holds in memory. It has not read
    // the list since b's save, so /two.varn is lost here.
    EXPECT_EQ(a.paths, (std::vector<std::string>{"/three.varn", "/one.varn"}));
    ASSERT_TRUE(b.load());
    EXPECT_EQ(b.paths, a.paths);

    // A name JSON cannot hold is not recorded, and nothing else changes.
    EXPECT_FALSE(a.add("/bad\xff.varn"));
    ASSERT_TRUE(b.load());
    EXPECT_EQ(b.paths, a.paths);

    // A list that cannot be saved says why and keeps the entries for this run.
    app::RecentFiles c;
    // recent.json is a regular file, so no folder of that name can be made to hold sub.json and
    // the save must fail.
    c.file = dir / "recent.json/sub.json";
    EXPECT_FALSE(c.add("/four.varn"));
    EXPECT_FALSE(c.lastError.empty());
    EXPECT_EQ(c.paths, std::vector<std::string>{"/four.varn"});
}

//-----------------------------------------------------------------------------
// Recovery copy
//-----------------------------------------------------------------------------

namespace
{
// Writes "copy <revision>" and counts the writes.
struct Writer
{
    int writes = 0;
    uint64_t revision = 0;
    bool fail = false;
    // Counts calls of the revision callback, to show when Recovery does not ask at all.
    int asked = 0;
    app::Recovery::Revision rev()
    {
        return [this] {
            ++asked;
            return revision;
        };
    }
    app::Recovery::WriteCopy fn()
    {
        return [this](const std::string& path, std::string* err) {
            // Fails before the counter moves, so writes leaves out the simulated failures.
            if (fail)
            {
                *err = "disk full";
                return false;
            }
            ++writes;
            return core::writeFileAtomically(path, "copy " + std::to_string(revision), err);
        };
    }
};
} // namespace

TEST(RecoveryCopy, WrittenAtMostEveryIntervalWhileModifiedAndGoneWhenSaved)
{
    TempFolder dir;
    // The interval is 30 seconds, in the same unit as the times given to tick. Time is passed in
    // by the caller, so the test can jump ahead without sleeping.
    app::Recovery rec(dir / "state/varn-node", 30.0);
    EXPECT_TRUE(rec.earlier().empty());
    // Named by the process and its start.
    const std::string file = rec.file();
    const std::string name = fs::path(file).filename().string();
    const std::string prefix = "recovery-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(dir / "state/varn-node"));
    EXPECT_EQ(fs::path(file).extension(), ".varn");
    Writer w;
    // Nothing unsaved: nothing written.
    rec.tick(0.0, false, w.rev(), w.fn());
    EXPECT_FALSE(fs::exists(file));
    // A negative result means that no copy is pending, which keeps it apart from zero, a copy due
    // now.
    EXPECT_LT(rec.secondsUntilDue(0.0, false), 0.0);

    // The first change is copied at once, then at most every 30 s, only when it changed again.
    w.revision = 1;
    rec.tick(1.0, true, w.rev(), w.fn());
    EXPECT_EQ(doctest::readFile(file), "copy 1");
    w.revision = 2;
    rec.tick(20.0, true, w.rev(), w.fn());
    EXPECT_EQ(doctest::readFile(file), "copy 1");
    // The copy at 1.0 makes the next one due at 31.0, and 31 - 20 = 11.
    EXPECT_DOUBLE_EQ(rec.secondsUntilDue(20.0, true), 11.0);
    // Exactly 31.0 already counts as due, and revision 2, held back at 20.0, is written now.
    rec.tick(31.0, true, w.rev(), w.fn());
    EXPECT_EQ(doctest::readFile(file), "copy 2");
    rec.tick(100.0, true, w.rev(), w.fn());
    EXPECT_EQ(w.writes, 2) << "no new copy without a new change";
    // At 100.0 a copy was due, so the revision was asked for and found unchanged. That check
    // restarts the interval as a write would, so one second later the callback must not run.
    const int asked = w.asked;
    rec.tick(101.0, true, w.rev(), w.fn());
    EXPECT_EQ(w.asked, asked) << "the revision is asked for only when a copy is due";

    // SIGTERM copies the latest change at once, whatever the timer says.
    w.revision = 3;
    EXPECT_TRUE(rec.flush(true, w.rev(), w.fn()));
    EXPECT_EQ(doctest::readFile(file), "copy 3");
    // A second flush at the same revision succeeds without writing, so the count stays at 3.
    EXPECT_TRUE(rec.flush(true, w.rev(), w.fn()));
    EXPECT_EQ(w.writes, 3);

    // Saved: nothing unsaved, so the copy goes, and its lock with it.
    rec.tick(101.0, false, w.rev(), w.fn());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(doctest::entries(dir / "state/varn-node"), std::vector<std::string>{});

    // A failed write says why until a write works, and is tried again an interval later.
    w.fail = true;
    w.revision = 4;
    // The unsaved tick above removed the copy and ended the old wait, so this first change is
    // tried at once; the failure puts the next try at 230.0.
    EXPECT_FALSE(rec.tick(200.0, true, w.rev(), w.fn()));
    EXPECT_EQ(rec.lastError(), "disk full");
    w.fail = false;
    // One second after the failure nothing is due, so tick returns true although no copy exists.
    // The kept error text is what still tells the user of the failure.
    EXPECT_TRUE(rec.tick(201.0, true, w.rev(), w.fn()));
    EXPECT_EQ(rec.lastError(), "disk full");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(rec.tick(230.0, true, w.rev(), w.fn()));
    EXPECT_EQ(rec.lastError(), "");
    EXPECT_EQ(doctest::readFile(file), "copy 4");
    rec.cleanQuit();
    EXPECT_FALSE(fs::exists(file));
}

TEST(RecoveryCopy, EachWindowKeepsItsOwnAndOnlyCopiesOfGoneWindowsAreOffered)
{
    TempFolder dir;
    const std::string folder = dir / "state";
    Writer w;
    w.revision = 1;
    std::string leftBehind;
    {
        // Two windows with unsaved changes: two copies, neither offered to the other.
        app::Recovery a(folder);
        a.tick(0.0, true, w.rev(), w.fn());
        app::Recovery b(folder);
        EXPECT_TRUE(b.earlier().empty()) << "a live window's copy is never offered";
        w.revision = 2;
        b.tick(0.0, true, w.rev(), w.fn());
        // Both objects live in this one process and share its id, so the rest of the name has to
        // tell them apart.
        ASSERT_NE(a.file(), b.file());
        EXPECT_EQ(doctest::readFile(a.file()), "copy 1");
        EXPECT_EQ(doctest::readFile(b.file()), "copy 2");
        // One quits cleanly: its copy goes, the other's stays.
        b.cleanQuit();
        EXPECT_FALSE(fs::exists(b.file()));
        EXPECT_EQ(doctest::readFile(a.file()), "copy 1");
        // The path is saved because a is destroyed at the end of this block, and the copy it
        // leaves there is looked for later.
        leftBehind = a.file();
        // a ends without a clean quit (SIGTERM, kill -9): its copy stays.
    }
    ASSERT_TRUE(fs::exists(leftBehind));
    // A copy of an older version's single file, and a lock a window left without a copy.
    doctest::writeFile(folder + "/recovery.varn", "old");
    doctest::writeFile(folder + "/recovery-1-2.lock", "");
    // Earlier copies are offered by file time, and recovery.varn was written after the one left
    // behind. Setting it an hour back makes it the older of the two.
    const auto old = fs::last_write_time(leftBehind) - std::chrono::hours(1);
    fs::last_write_time(folder + "/recovery.varn", old);
    {
        // The constructor scans the folder and claims what it finds, so the copies must be in
        // place and a must be gone before this line.
        app::Recovery c(folder);
        ASSERT_EQ(c.earlier().size(), 2u);
        EXPECT_EQ(c.earlier()[0].file, folder + "/recovery.varn") << "oldest first";
        EXPECT_EQ(c.earlier()[1].file, leftBehind);
        // With no copy beside it a leftover lock guards nothing, so the scan removes it.
        EXPECT_FALSE(fs::exists(folder + "/recovery-1-2.lock"));
        // Offered to one window at a time: another starting now sees neither.
        app::Recovery d(folder);
        EXPECT_TRUE(d.earlier().empty());
        // Kept: still on disk, offered again later. Discarded: gone with its lock.
        c.keepFirst();
        c.forgetFirst();
        EXPECT_TRUE(c.earlier().empty());
        EXPECT_EQ(doctest::readFile(folder + "/recovery.varn"), "old");
        EXPECT_FALSE(fs::exists(leftBehind));
    }
    {
        // c and d are destroyed by now, which releases the claim on the kept copy and lets a new
        // window be offered it.
        app::Recovery e(folder);
        ASSERT_EQ(e.earlier().size(), 1u);
        EXPECT_EQ(e.earlier()[0].file, folder + "/recovery.varn");
    }
    {
        // Recovery off (no usable folder): nothing happens, nothing fails.
        app::Recovery off("");
        // An empty folder is what defaultFolder returns when no base is set, so such a window must
        // still start and run.
        EXPECT_TRUE(off.earlier().empty());
        const int writes = w.writes;
        // True here means that nothing went wrong, not that a copy was made: the write count below
        // must not move even though there are unsaved changes.
        EXPECT_TRUE(off.tick(0.0, true, w.rev(), w.fn()));
        EXPECT_TRUE(off.flush(true, w.rev(), w.fn()));
        EXPECT_EQ(w.writes, writes);
    }
}
