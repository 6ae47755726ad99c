// Preloaded into a program under test (LD_PRELOAD) to give one of its files the faults a local
// disk never shows. The file is ZANTRO_FAULT_PATH; each fault is an environment variable:
//   ZANTRO_FAULT_FLOCK=<errno>        flock on the file fails with that error (no lock support)
//   ZANTRO_FAULT_CLOSE=<errno>        fclose of a stream on the file closes it, then fails with
//                                     that error (a write failure a network file system reports late)
//   ZANTRO_FAULT_LOCK_MOVE_TO=<path>  once flock has locked the file, it is renamed to <path>, and
//   ZANTRO_FAULT_LOCK_MOVE_IN=<path>  <path>, when given, is renamed to the file's name
// Every other call passes through unchanged.
#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The path of an open descriptor, as the kernel names it.
std::string pathOf(int fd) {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// True when `fd` is open on the faulty file.
bool isFaultyFile(int fd) {
    const char* faulty = std::getenv("ZANTRO_FAULT_PATH");
    if (faulty == nullptr) return false;
    char resolved[PATH_MAX];
    return realpath(faulty, resolved) != nullptr && pathOf(fd) == resolved;
}

int faultError(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::atoi(value) : 0;
}

}  // namespace

extern "C" int flock(int fd, int operation) {
    static const auto real = next<int (*)(int, int)>("flock");
    if (!isFaultyFile(fd)) return real(fd, operation);
    if (const int error = faultError("ZANTRO_FAULT_FLOCK")) {
        errno = error;
        return -1;
    }
    const int result = real(fd, operation);
    const char* moveTo = std::getenv("ZANTRO_FAULT_LOCK_MOVE_TO");
    if (result == 0 && moveTo != nullptr) {
        const std::string path = pathOf(fd);
        std::rename(path.c_str(), moveTo);
        if (const char* moveIn = std::getenv("ZANTRO_FAULT_LOCK_MOVE_IN")) std::rename(moveIn, path.c_str());
    }
    return result;
}

extern "C" int fclose(FILE* stream) {
    static const auto real = next<int (*)(FILE*)>("fclose");
    const int error = stream != nullptr && isFaultyFile(fileno(stream)) ? faultError("ZANTRO_FAULT_CLOSE") : 0;
    const int result = real(stream);
    if (error == 0) return result;
    errno = error;
    return EOF;
}
