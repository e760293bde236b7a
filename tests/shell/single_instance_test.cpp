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

// One copy per display session: the lock and the bus name follow the display, not the user.
TEST(SingleInstance, EachDisplaySessionHasALockAndABusNameOfItsOwn) {
    const struct {
        const char* display;
        const char* session;
    } cases[] = {
        {":0", "0"},
        {":0.1", "0"},  // another screen of the same server
        {"unix:0", "0"},
        {":12", "12"},
        {"localhost:10.0", "localhost_10"},
        {"host.example:3", "host_example_3"},
        {"[::1]:5", "___1__5"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(SingleInstance::sessionName(c.display), c.session);
    }

    QTemporaryDir runtime;
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    auto forDisplay = [](const char* display) {
        qputenv("DISPLAY", display);
        return std::pair(SingleInstance::defaultLockPath(), SingleInstance::defaultBusName());
    };
    const auto [firstLock, firstBus] = forDisplay(":0");
    const auto [sameLock, sameBus] = forDisplay(":0.0");
    const auto [otherLock, otherBus] = forDisplay(":1");
    qputenv("DISPLAY", savedDisplay);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);

    EXPECT_EQ(firstLock, std::filesystem::path(runtime.path().toStdString()) / "Tarnovel-display-0.lock");
    EXPECT_EQ(firstBus, "com.tarnovel.Tarnovel.display_0");
    EXPECT_EQ(sameLock, firstLock);
    EXPECT_EQ(sameBus, firstBus);
    EXPECT_NE(otherLock, firstLock);
    EXPECT_NE(otherBus, firstBus);
    // Two displays of the same user hold their locks side by side; a second start on either
    // finds its own display's copy.
    SingleInstance first(firstLock, firstBus);
    SingleInstance other(otherLock, otherBus);
    EXPECT_EQ(first.claim(), Claim::first);
    EXPECT_EQ(other.claim(), Claim::first);
    EXPECT_EQ(SingleInstance(sameLock, sameBus).claim(), Claim::alreadyRunning);
}

TEST(SingleInstance, ALockThatCannotBeMadeLetsTheProgramRun) {
    SingleInstance nowhere("/nonexistent-folder/Tarnovel.lock", "com.tarnovel.Test");
    EXPECT_EQ(nowhere.claim(), Claim::unavailable);
}

}  // namespace
}  // namespace tarnovel
