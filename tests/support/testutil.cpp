/*
 * Runs child processes for tests and captures their output, and provides temporary directories,
 * whole-file reading and writing, line splitting and an address space cap. A run feeds input and
 * drains both outputs from one poll loop, then reaps the child, so neither side waits forever on a
 * full pipe. Directories handed out are recorded in one process-wide list and deleted at normal
 * exit. Most failures of the helpers surface as std::runtime_error, while a child's own failure
 * comes back in its status.
 */
#include "testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testutil {

namespace {

// Removal uses the error_code overload, so a directory that cannot be deleted does not throw out
// of a destructor during exit.
struct TempDirs {
    std::vector<std::string> paths;
    ~TempDirs() {
        std::error_code ec;
        for (const auto& p : paths)
            std::filesystem::remove_all(p, ec);
    }
};
TempDirs& tempDirs() {
    static TempDirs dirs;
    return dirs;
}

// Closes the descriptors of the pipes made so far.
void closePipes(std::initializer_list<int*> pipes) {
    // Entries still at -1 were never opened: if the second pipe fails, only the first one's two
    // ends are closed.
    for (int* p : pipes)
        for (int k = 0; k < 2; ++k)
            if (p[k] >= 0) close(p[k]);
}

// Ignores SIGPIPE while it lives: a child that exits before reading all its input makes the
// write fail instead of killing the test.
struct ignoreSigpipe {
    struct sigaction previous;
    ignoreSigpipe() {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
    }
    ~ignoreSigpipe() { sigaction(SIGPIPE, &previous, nullptr); }
};

}  // namespace

ProcessResult run(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd) {
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    for (int* p : {inPipe, outPipe, errPipe})
        if (pipe(p) != 0) {
            closePipes({inPipe, outPipe, errPipe});
            throw std::runtime_error("pipe failed");
        }
    pid_t pid = fork();
    if (pid < 0) {
        closePipes({inPipe, outPipe, errPipe});
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The copies on 0, 1 and 2 stay open. Keeping inPipe[1] here would leave the child a
        // writer of its own input, so it would never see end of file.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips static destructors, so the forked copy does
        // not delete the parent's temporary directories.
        _exit(127);
    }
    // With the parent's copy of a write end still open, reading that output would never reach end
    // of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A blocking write of a large input could stall while the child is itself stuck on a full
    // output pipe that nobody drains.
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    // Set up after the fork, because an ignored signal stays ignored across exec and would change
    // the child's behaviour.
    const ignoreSigpipe quiet;

    ProcessResult result;
    size_t written = 0;
    bool inOpen = true;
    if (input.empty()) {
        close(inPipe[1]);
        inOpen = false;
    }
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            fds[n] = {outPipe[0], POLLIN, 0};
            outIdx = n++;
        }
        if (errOpen) {
            fds[n] = {errPipe[0], POLLIN, 0};
            errIdx = n++;
        }
        if (inOpen) {
            fds[n] = {inPipe[1], POLLOUT, 0};
            inIdx = n++;
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // An index of -1 means the descriptor was not polled this round. A hangup still leads to a
        // read, so buffered output is collected until read returns 0.
        auto drain = [&](int idx, int fd, std::string& into, bool& open) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0)
                into.append(buffer, static_cast<size_t>(got));
            else {
                open = false;
                close(fd);
            }
        };
        drain(outIdx, outPipe[0], result.out, outOpen);
        drain(errIdx, errPipe[0], result.err, errOpen);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(inPipe[1], input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            // A child that closed its input (EPIPE) gets no more; a full pipe is tried again.
            const bool closed = put < 0 && errno != EAGAIN && errno != EINTR;
            if (closed || written == input.size()) {
                close(inPipe[1]);
                inOpen = false;
            }
        }
    }
    // The child may close both outputs before taking all its input; closing this end first lets it
    // see end of file rather than block the wait below.
    if (inOpen) close(inPipe[1]);
    if (outOpen) close(outPipe[0]);
    if (errOpen) close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 reports 137, as a shell would.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string program(const std::string& name) {
    return std::string(ZANTRO_BIN_DIR) + "/" + name;
}

std::string sourcePath(const std::string& relative) {
    return std::string(ZANTRO_SOURCE_DIR) + "/" + relative;
}

std::string tempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zantro-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    tempDirs().paths.emplace_back(buf.data());
    return buf.data();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A final newline adds no empty line, but inner empty lines are kept: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

void capAddressSpace(size_t extraBytes) {
    // The first field of statm is the size of the address space in pages.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    // The cap is relative to current use: 1000 pages of 4096 bytes plus 1048576 extra gives
    // 5144576. It sets the hard limit too, so an unprivileged process cannot raise it again.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
    const struct rlimit cap = {limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0)
        throw std::runtime_error("cannot cap the address space");
}

}  // namespace testutil
