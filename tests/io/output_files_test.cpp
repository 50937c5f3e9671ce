#include "io/output_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/errors.h"
#include "io/text_files.h"
#include "support/run_tool.h"

namespace {

void writeOutput(const std::string& path, const std::string& text) {
    FILE* file = openTextForWriting(path);
    std::fputs(text.c_str(), file);
    closeText(file, path);
}

}  // namespace

TEST(OutputFiles, GroupComesIntoPlaceAtItsCommitAndIsReadBeforeThere) {
    const std::string dir = freshTestDir("output_files/group");
    writeOutput(dir + "/a.txt", "earlier a\n");
    beginOutputGroup();
    writeOutput(dir + "/a.txt", "new a\n");
    writeOutput(dir + "/b.txt", "new b\n");
    // Not in place yet: the earlier file is still there, the new one is read
    // by the run from its temporary.
    EXPECT_EQ(readFile(dir + "/a.txt"), "earlier a\n");
    EXPECT_FALSE(fileExists(dir + "/b.txt"));
    FILE* reread = openTextForReading(dir + "/b.txt");
    std::string line;
    readTextLine(reread, line);
    std::fclose(reread);
    EXPECT_EQ(line, "new b");
    commitOutputGroup();
    EXPECT_EQ(listFolder(dir), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(readFile(dir + "/a.txt"), "new a\n");
    EXPECT_EQ(readFile(dir + "/b.txt"), "new b\n");
}

// Two writers of one name (two runs on one prefix): each file is the whole
// text of one of them, the one closed last.
TEST(OutputFiles, TwoWritersOfOneNameNeverMixLines) {
    const std::string dir = freshTestDir("output_files/two_writers");
    const std::string path = dir + "/m.mtx";
    FILE* first = openTextForWriting(path);
    FILE* second = openTextForWriting(path);
    for (int i = 0; i < 1000; ++i) {
        std::fprintf(first, "first %d\n", i);
        std::fprintf(second, "second %d\n", i);
        if (i % 100 == 0) std::fflush(first), std::fflush(second);
    }
    closeText(second, path);
    std::string secondText = readFile(path);
    closeText(first, path);
    std::string firstText = readFile(path);
    EXPECT_EQ(secondText.find("first"), std::string::npos);
    EXPECT_EQ(firstText.find("second"), std::string::npos);
    EXPECT_EQ(splitLines(firstText).size(), 1000u);
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"m.mtx"});
}

// More outputs pending at once than a run ever had slots for, in one group:
// none in place while another run commits a group in the folder (it holds
// the folder's lock), all in place once it is done.
TEST(OutputFiles, ManyPendingOutputsWaitForAnotherRunsCommit) {
    const std::string dir = freshTestDir("output_files/many");
    const int kOutputs = 300;
    beginOutputGroup();
    for (int i = 0; i < kOutputs; ++i) writeOutput(dir + "/f" + std::to_string(i), std::to_string(i));
    const uint64_t group = leaveOutputGroup();
    const int otherRun = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(otherRun, LOCK_EX), 0);
    std::thread commit([group] { commitOutputGroup(group); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fileExists(dir + "/f0"));
    close(otherRun);
    commit.join();
    const std::vector<std::string> left = listFolder(dir);
    ASSERT_EQ(left.size(), static_cast<size_t>(kOutputs));
    for (int i = 0; i < kOutputs; ++i) EXPECT_EQ(readFile(dir + "/f" + std::to_string(i)), std::to_string(i));
}

TEST(OutputFiles, ReplacedFileKeepsItsModeAndFolderNamesAreRefused) {
    const std::string dir = freshTestDir("output_files/modes");
    writeOutput(dir + "/kept.txt", "old\n");
    ASSERT_EQ(chmod((dir + "/kept.txt").c_str(), 0640), 0);
    writeOutput(dir + "/kept.txt", "new\n");
    struct stat info;
    ASSERT_EQ(stat((dir + "/kept.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(dir + "/kept.txt"), "new\n");

    std::string temp;
    ASSERT_EQ(mkdir((dir + "/folder.txt").c_str(), 0755), 0);
    EXPECT_EQ(createOutputFile(dir + "/folder.txt", temp), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(createOutputFile(dir + "/missing/x.txt", temp), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(listFolder(dir), (std::vector<std::string>{"folder.txt", "kept.txt"}));
}

// A run that stops, or is ended by a signal, in the middle of its outputs
// (more of them than a chunk of slots holds) leaves none of its
// temporaries; what was in place before stays.
TEST(OutputFilesDeathTest, StopAndSignalRemoveTemporaries) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = freshTestDir("output_files/death");
    writeOutput(dir + "/done.txt", "finished\n");
    const auto halfWritten = [&](const std::string& name) {
        beginOutputGroup();
        for (int i = 0; i < 150; ++i) writeOutput(dir + "/" + name + std::to_string(i) + "_closed.txt", "closed\n");
        FILE* open = openTextForWriting(dir + "/" + name + "_open.txt");
        std::fputs("half", open);
        std::fflush(open);
    };
    EXPECT_EXIT(
        {
            halfWritten("stop");
            stopRun("stopped");
        },
        testing::ExitedWithCode(1), "stopped");
    EXPECT_EXIT(
        {
            halfWritten("signal");
            raise(SIGTERM);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"done.txt"});
    EXPECT_EQ(readFile(dir + "/done.txt"), "finished\n");
}

// A signal that lands while other threads are making outputs as fast as
// they can: the temporary being made when it lands, and any made while the
// handler sweeps, go too.
TEST(OutputFilesDeathTest, SignalAmidThreadsMakingOutputsLeavesNoTemporary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = freshTestDir("output_files/signal_amid_threads");
    for (int round = 0; round < 12; ++round) {
        EXPECT_EXIT(
            {
                std::vector<std::thread> writers;
                for (int t = 0; t < 6; ++t)
                    writers.emplace_back([&dir, t] {
                        for (long i = 0;; ++i)
                            writeOutput(dir + "/w" + std::to_string(t) + "_" + std::to_string(i % 50) + ".txt",
                                        "line\n");
                    });
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + 3 * round));
                kill(getpid(), SIGTERM);
                for (std::thread& writer : writers) writer.join();
            },
            testing::KilledBySignal(SIGTERM), "");
        for (const std::string& name : listFolder(dir))
            ASSERT_EQ(name.find(".partial."), std::string::npos) << "round " << round << ": left behind: " << name;
    }
}
