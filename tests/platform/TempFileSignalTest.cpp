// Files registered for removal go when the process is ended by a signal.
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/TempFileRegistry.h"
#include "tests/TestFiles.h"
#include "tests/platform/FolderNamesTest.h"

namespace fs = std::filesystem;

namespace {

using testfiles::WriteFile;

class TempFileSignalTest : public FolderNamesTest {};

// A child registers files (made by the mark, and named by it), forgets one again, and is
// ended by each signal; its handler removes what is still registered.
TEST_F(TempFileSignalTest, RegisteredFilesGoWhenASignalEndsTheProcess) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static TTempFileMark made, named, forgotten;
            struct sigaction action {};
            action.sa_handler = [](int s) {
                RemoveRegisteredTempFiles();
                std::signal(s, SIG_DFL);
                std::raise(s);
            };
            for (int s : {SIGINT, SIGTERM, SIGHUP})
                sigaction(s, &action, nullptr);
            std::string pattern = Path("made.XXXXXX");
            if (made.CreateFile(pattern, 0) < 0) ::_exit(3);
            WriteFile(Path("named"), "x");
            named.Set(Path("named"));
            WriteFile(Path("kept"), "x");
            forgotten.Set(Path("kept"));
            forgotten.Clear();
            if (::write(ready[1], "r", 1) != 1) ::_exit(4);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(Names(), std::vector<std::string>{"kept"});
        fs::remove(Path("kept"));
    }
}

} // namespace
