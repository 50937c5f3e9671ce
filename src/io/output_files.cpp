#include "io/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/errors.h"

namespace {

// The pending outputs sit in chunks of slots chained as they are needed:
// the chain only grows (a chunk, once published, stays), and a free slot is
// taken again, so it holds as many slots as the most outputs ever pending
// at once. A signal handler walks it with atomic loads, taking no lock and
// touching no heap.
constexpr int kSlotsPerChunk = 64;

struct PendingOutput {
    std::atomic<char*> temp{nullptr};  // malloc'ed; nullptr: slot free
    std::string path;
    uint64_t created = 0;  // creation order, for renames in that order
    uint64_t group = 0;  // 0: renamed as soon as closed
    bool closed = false;
};

struct PendingChunk {
    PendingOutput slots[kSlotsPerChunk];
    std::atomic<PendingChunk*> next{nullptr};
};

PendingChunk firstChunk;

// Every slot of the chain in turn.
template <class Visit>
void forEachSlot(Visit&& visit) {
    for (PendingChunk* chunk = &firstChunk; chunk; chunk = chunk->next.load(std::memory_order_acquire))
        for (PendingOutput& slot : chunk->slots) visit(slot);
}

// Caller holds pendingLock: a free slot, a new chunk's first one when all are taken.
PendingOutput& freeSlot() {
    PendingChunk* last = &firstChunk;
    for (PendingChunk* chunk = &firstChunk; chunk; chunk = chunk->next.load(std::memory_order_acquire)) {
        for (PendingOutput& slot : chunk->slots)
            if (!slot.temp.load()) return slot;
        last = chunk;
    }
    PendingChunk* added = new PendingChunk;  // never freed: a handler may be walking it
    last->next.store(added, std::memory_order_release);
    return added->slots[0];
}
std::mutex pendingLock;
// Each thread opens groups of its own: chromosomes written side by side
// come into place one group at a time.
thread_local int groupDepth = 0;
thread_local uint64_t threadGroup = 0;
uint64_t groupCount = 0;
uint64_t createdCount = 0;
bool cleanupInstalled = false;

// Signals whose default action ends the process: the temporaries go first.
// A crash (a fault signal) too: its handler runs on the faulting thread and
// raises the signal again, so the process still ends as the crash would.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGXCPU,
                                  SIGXFSZ, SIGUSR1, SIGUSR2, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE, SIGILL};

// Once the run is ending (a signal, exit, out of memory) no thread makes a
// temporary any more: other threads run on until the process is gone, and
// a file made after the sweep would outlive it.
std::atomic<bool> runEnding{false};
std::atomic<int> temporariesInTheMaking{0};

// Only async-signal-safe calls: unlink, and an atomic exchange per slot.
void unlinkTemporaries(bool release) {
    forEachSlot([release](PendingOutput& slot) {
        char* temp = slot.temp.exchange(nullptr);
        if (!temp) return;
        unlink(temp);
        if (release) std::free(temp);
    });
}

// Async-signal-safe. Waits (briefly, an open) for threads between making a
// temporary and listing it, so the sweep after it finds every one.
void removeTemporariesAtTheEnd(bool release) {
    runEnding.store(true);
    for (int waits = 0; temporariesInTheMaking.load() != 0 && waits < 5000; ++waits) {
        struct timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    unlinkTemporaries(release);
}

extern "C" void removeTemporariesOnSignal(int signalNumber) {
    removeTemporariesAtTheEnd(false);
    // The handler was reset on entry and the signal is not blocked: the
    // default action ends the process as if nothing had been caught.
    raise(signalNumber);
}

extern "C" void removeTemporariesAtExit() { removeTemporariesAtTheEnd(true); }

void removeTemporariesOutOfMemory() { removeTemporariesAtTheEnd(false); }

// Makes the temporary and lists it in `slot` as one step as far as the
// cleanup can tell: the ending signals are held back meanwhile, so their
// handler never runs on this thread between the two (a fault of its own
// cannot come from these few calls; a fault sent by kill waits with the
// rest). -1 with errno set when open fails.
int openListedTemporary(PendingOutput& slot, char* temp) {
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signalNumber : kEndingSignals) sigaddset(&ending, signalNumber);
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    temporariesInTheMaking.fetch_add(1);
    if (runEnding.load()) {
        // The process is on its way out; making a file now would leave it behind.
        temporariesInTheMaking.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        for (;;) pause();
    }
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int openError = errno;
    if (fd >= 0) slot.temp.store(temp);
    temporariesInTheMaking.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = openError;
    return fd;
}

void installCleanup() {
    if (cleanupInstalled) return;
    cleanupInstalled = true;
    std::atexit(removeTemporariesAtExit);
    setOutOfMemoryCleanup(removeTemporariesOutOfMemory);
    for (int signalNumber : kEndingSignals) {
        struct sigaction current;
        // A signal the caller ignores (nohup, a shell's background job) stays ignored.
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removeTemporariesOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(signalNumber, &action, nullptr);
    }
}

// Caller holds pendingLock.
PendingOutput* findPending(const std::string& path) {
    PendingOutput* found = nullptr;
    forEachSlot([&](PendingOutput& slot) {
        if (slot.temp.load() && slot.path == path && (!found || slot.created > found->created)) found = &slot;
    });
    return found;
}

// Caller holds pendingLock; the slot is free afterwards.
void renameIntoPlace(PendingOutput& slot) {
    char* temp = slot.temp.load();
    if (std::rename(temp, slot.path.c_str()) != 0) {
        const std::string message = "cannot move the finished output " + std::string(temp) + " to " +
                                    slot.path + ": " + std::strerror(errno);
        stopRun(message);  // the exit handler removes the temporary, taking no lock
    }
    slot.temp.store(nullptr);
    std::free(temp);
    slot.path.clear();
}

}  // namespace

int createOutputFile(const std::string& path, std::string& tempPath) {
    struct stat existing;
    bool replacing = false;
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        // A file the user may not write stays refused, as writing over it would be.
        if (access(path.c_str(), W_OK) != 0) return -1;
        replacing = S_ISREG(existing.st_mode);
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        errno = EISDIR;
        return -1;
    }

    std::lock_guard<std::mutex> hold(pendingLock);
    installCleanup();
    // The slot is filled in before the file exists: the file is listed the
    // moment it is made.
    PendingOutput* slot = &freeSlot();
    slot->path = path;
    slot->created = ++createdCount;
    slot->group = groupDepth > 0 ? threadGroup : 0;
    slot->closed = false;
    // The name shows what it is and whose it is; O_EXCL settles any clash
    // with another run, on this host or another one sharing the folder.
    int fd = -1;
    for (unsigned attempt = 0;; ++attempt) {
        std::string tempName = name + ".partial." + std::to_string(getpid()) + "." + std::to_string(attempt);
        if (tempName.size() > NAME_MAX)
            tempName = ".partial." + std::to_string(getpid()) + "." + std::to_string(attempt);
        tempPath = folder + tempName;
        char* temp = strdup(tempPath.c_str());
        if (!temp) stopOutOfMemory();
        fd = openListedTemporary(*slot, temp);
        if (fd >= 0) break;
        const int openError = errno;
        std::free(temp);
        if (openError != EEXIST || attempt > 1000) {
            slot->path.clear();
            errno = openError;
            return -1;
        }
    }
    // The file it replaces keeps its permissions, as when written over in place.
    if (replacing) fchmod(fd, existing.st_mode & 07777);
    return fd;
}

void outputClosed(const std::string& path) {
    std::lock_guard<std::mutex> hold(pendingLock);
    PendingOutput* slot = findPending(path);
    if (!slot) return;
    slot->closed = true;
    if (slot->group == 0) renameIntoPlace(*slot);
}

void beginOutputGroup() {
    std::lock_guard<std::mutex> hold(pendingLock);
    if (groupDepth++ == 0) threadGroup = ++groupCount;
}

uint64_t leaveOutputGroup() {
    const uint64_t group = groupDepth > 0 ? threadGroup : 0;
    groupDepth = 0;
    threadGroup = 0;
    return group;
}

void commitOutputGroup() {
    if (groupDepth == 0 || --groupDepth > 0) return;
    const uint64_t group = threadGroup;
    threadGroup = 0;
    commitOutputGroup(group);
}

void commitOutputGroup(uint64_t group) {
    if (group == 0) return;
    std::lock_guard<std::mutex> hold(pendingLock);
    std::vector<PendingOutput*> finished;
    forEachSlot([&](PendingOutput& slot) {
        if (!slot.temp.load() || slot.group != group) return;
        slot.group = 0;  // one still open is renamed when it is closed
        if (slot.closed) finished.push_back(&slot);
    });
    std::sort(finished.begin(), finished.end(),
              [](const PendingOutput* a, const PendingOutput* b) { return a->created < b->created; });
    // Another run committing the same names at once waits for the whole
    // group, and this one for its: the names of one group never end up
    // half from each run.
    std::vector<std::string> folders;
    for (const PendingOutput* slot : finished) {
        const size_t slash = slot->path.rfind('/');
        folders.push_back(slash == std::string::npos ? "." : slot->path.substr(0, slash + 1));
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<int> locked;
    for (const std::string& folder : folders) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        // a file system without such locks leaves the renames as they were
        if (flock(fd, LOCK_EX) != 0) {
            close(fd);
            continue;
        }
        locked.push_back(fd);
    }
    for (PendingOutput* slot : finished) renameIntoPlace(*slot);
    for (const int fd : locked) close(fd);  // closing lets the lock go
}

std::string outputReadPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(pendingLock);
    const PendingOutput* slot = findPending(path);
    return slot ? std::string(slot->temp.load()) : path;
}

void discardOutputs() {
    std::lock_guard<std::mutex> hold(pendingLock);
    unlinkTemporaries(true);
    leaveOutputGroup();
}

void refuseOutputsOverInputs(const std::vector<std::string>& outputs,
                             const std::vector<std::string>& inputs) {
    struct InputFile {
        const std::string* path;
        dev_t device;
        ino_t inode;
    };
    std::vector<InputFile> present;
    for (const std::string& input : inputs) {
        struct stat info;
        if (stat(input.c_str(), &info) == 0) present.push_back({&input, info.st_dev, info.st_ino});
    }
    for (const std::string& output : outputs) {
        const std::string* clash = nullptr;
        for (const std::string& input : inputs)
            if (input == output) clash = &input;
        struct stat info;
        if (!clash && stat(output.c_str(), &info) == 0)
            for (const InputFile& input : present)
                if (input.device == info.st_dev && input.inode == info.st_ino) clash = input.path;
        if (clash)
            stopRun("the output file " + output + " is the input file " + *clash +
                    ": writing it would destroy the input; choose another output prefix");
    }
}
