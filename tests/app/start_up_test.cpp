// The program's start-up from its command line: the built binary's answers to
// --help, --version and a usage error with no display, and the URL file named
// on the command line loaded into the window.
#include "app/brindlemark_app.h"
#include "app/window/brindlemark_dlg.h"
#include "qt_wait.h"
#include "test_files.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick {
namespace {

struct ProgramRun {
    int exitCode = -1; // -1 when it did not end by itself within the time limit
    std::string out;
    std::string err;
};

// Runs the built program with `arguments` and without any display: DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM are taken out of its environment, as
// over ssh. Killed by its PID when it has not ended within 20 s.
ProgramRun RunProgramWithoutDisplay(const std::vector<std::string>& arguments,
                                    const test::TempFolder& folder) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM") {
            environment.push_back(variable);
        }
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), TARNWICK_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const std::string outPath = folder.Path("stdout");
    const std::string errPath = folder.Path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, TARNWICK_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << TARNWICK_PROGRAM << ": " << std::strerror(rc);
        return run;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running after 20 s; killed";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = test::ReadFileBytes(outPath);
    run.err = test::ReadFileBytes(errPath);
    return run;
}

TEST(ProgramCommandLine, AnswersWithoutADisplay) {
    const test::TempFolder folder;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out; // standard output, whole or (outIsStart) its start
        bool outIsStart;
        std::string errHas; // "" when standard error must stay empty
    } cases[] = {
        {"help", {"--help"}, 0, "Usage: tarnwick [options] [FILE]\n", true, ""},
        // The version comes from CMake's project version.
        {"version", {"--version"}, 0, "tarnwick " TARNWICK_PROJECT_VERSION "\n", false, ""},
        {"unknown option", {"--bogus"}, 2, "", false, "Unknown option 'bogus'"},
        {"two files", {"a.txt", "b.txt"}, 2, "", false, "only one FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunProgramWithoutDisplay(c.arguments, folder);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(c.outIsStart ? run.out.substr(0, c.out.size()) : run.out, c.out) << run.out;
        if (c.errHas.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("Usage: tarnwick"), std::string::npos) << run.err;
        }
    }
}

TEST(LoadUrlFileAtStart, LoadsTheFileAsTheLoadButtonWould) {
    const test::TempFolder folder;
    const std::string file =
        folder.Write("urls.txt", "http://a.example/\r\nno-dot\n  http://b.example/x  \n");
    CBrindlemarkDlg dlg;
    test::MessageBoxCatcher catcher; // a box would be modal: dismissed before the call returns
    LoadUrlFileAtStart(dlg, file);
    EXPECT_EQ(catcher.Count(), 0);
    ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(20)));
    EXPECT_EQ(dlg.State().GetRowCount(), 2);
    EXPECT_EQ(dlg.State().GetRowUrl(0), "http://a.example/");
    EXPECT_EQ(dlg.State().GetRowUrl(1), "http://b.example/x");
    EXPECT_EQ(dlg.State().StatusText(Pane::State),
              "2 urls loaded (1 line skipped: no \".\" or blank).");
    EXPECT_FALSE(dlg.State().IsLoading());
}

TEST(LoadUrlFileAtStart, NamesTheFileAndTheReasonWhenItCannotBeRead) {
    const test::TempFolder folder;
    mkdir(folder.Path("a folder").c_str(), 0700);
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    } cases[] = {
        {"missing", folder.Path("missing.txt"), "No such file or directory"},
        {"folder", folder.Path("a folder"), "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBrindlemarkDlg dlg;
        dlg.State().AddRow(0, "http://kept.example/");
        test::MessageBoxCatcher catcher;
        LoadUrlFileAtStart(dlg, c.path); // returns once the box is dismissed
        EXPECT_EQ(catcher.Count(), 1);
        const std::string text = catcher.Text().toStdString();
        EXPECT_NE(text.find("\"" + c.path + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        // Nothing was started and the list is as it was.
        EXPECT_FALSE(dlg.State().IsLoading());
        EXPECT_EQ(dlg.State().GetRowCount(), 1);
    }
}

} // namespace
} // namespace tarnwick
