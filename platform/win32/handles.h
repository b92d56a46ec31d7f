#pragma once

// Owners of the system's handles: each frees its handle when it goes, so no path out of a
// function can leak one.

#include <windows.h>

#include <utility>

namespace platform::win32 {

// `Traits` names the handle's type, the value that stands for none and how one is freed.
template <class Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::none(); }
    Handle release() { return std::exchange(handle_, Traits::none()); }
    void reset(Handle handle = Traits::none())
    {
        if (*this) {
            Traits::free(handle_);
        }
        handle_ = handle;
    }

private:
    Handle handle_ = Traits::none();
};

// What CreateFile and CreateToolhelp32Snapshot give: none is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    static void free(Handle handle) { CloseHandle(handle); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;

// What OpenProcess and OpenProcessToken give: none is null.
struct ObjectHandleTraits {
    using Handle = HANDLE;
    static Handle none() { return nullptr; }
    static void free(Handle handle) { CloseHandle(handle); }
};
using ObjectHandle = UniqueHandle<ObjectHandleTraits>;

struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    static void free(Handle handle) { FindClose(handle); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

} // namespace platform::win32
