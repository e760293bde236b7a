#include "shell/single_instance.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace tarnovel {
namespace {

using Claim = SingleInstance::Claim;

TEST(SingleInstance, OneHolderAtATimeAndALeftLockIsTakenOver) {
    QTemporaryDir folder;
    const std::filesystem::path lock = folder.filePath("Tarnovel.lock").toStdString();

    // A file left by a process that no longer runs holds no lock.
    std::ofstream(lock) << "999999\n";
    {
        SingleInstance first(lock, "com.tarnovel.Test");
        EXPECT_EQ(first.claim(), Claim::first);
        std::ifstream written(lock);
        std::string pid;
        written >> pid;
        EXPECT_EQ(pid, std::to_string(::getpid()));

        SingleInstance second(lock, "com.tarnovel.Test");
        EXPECT_EQ(second.claim(), Claim::alreadyRunning);

        // Another process sees the lock as well.
        const pid_t child = ::fork();
        if (child == 0) {
            SingleInstance other(lock, "com.tarnovel.Test");
            ::_exit(other.claim() == Claim::alreadyRunning ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Released with its holder.
    SingleInstance later(lock, "com.tarnovel.Test");
    EXPECT_EQ(later.claim(), Claim::first);
}

TEST(SingleInstance, ALockThatCannotBeMadeLetsTheProgramRun) {
    SingleInstance nowhere("/nonexistent-folder/Tarnovel.lock", "com.tarnovel.Test");
    EXPECT_EQ(nowhere.claim(), Claim::unavailable);
}

}  // namespace
}  // namespace tarnovel
