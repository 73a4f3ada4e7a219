// SPDX-License-Identifier: MIT
// Mapping files for the decoders, safe against a file that shrinks while it is mapped.
//
// Reading a page of a mapping past the file's end raises SIGBUS. Plume catches SIGBUS for its
// own mappings only: the handler puts zero pages over the rest of that mapping and flags it,
// the faulting read goes on with zeros (every decoder copes with arbitrary bytes), and the
// caller turns the flag into an error. SIGBUS elsewhere gets the disposition it had before.
#include "raster/file_map.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "plume/error.h"

namespace plume::detail {

namespace {

constexpr std::size_t kMapAtLeast = 64 << 10;
constexpr int kSlots = 256;

struct Slot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<std::atomic<bool>*> cut{nullptr};
};

Slot g_slots[kSlots];
std::mutex g_slots_lock;  // taking and giving back slots; the handler only reads them
std::uintptr_t g_page = 4096;
struct sigaction g_previous;

void on_sigbus(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& s : g_slots) {
        const std::uintptr_t begin = s.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = s.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end) continue;
        const std::uintptr_t page = address & ~(g_page - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) break;
        if (std::atomic<bool>* cut = s.cut.load(std::memory_order_acquire)) cut->store(true);
        return;  // the read is retried and finds zeros
    }
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // Not ours: the default action, taken when the access faults again.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &plain, nullptr);
}

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_sigbus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous);
    });
}

struct Mapping {
    void* base = nullptr;
    std::size_t length = 0;
    int slot = -1;
    std::atomic<bool> cut{false};

    ~Mapping() {
        if (slot >= 0) {
            std::lock_guard guard(g_slots_lock);
            g_slots[slot].begin.store(0, std::memory_order_release);
            g_slots[slot].end.store(0, std::memory_order_release);
            g_slots[slot].cut.store(nullptr, std::memory_order_release);
        }
        if (base) ::munmap(base, length);
    }
};

// Network file systems: the pages may change under a mapping in ways no local check sees.
bool on_network_file_system(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return true;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE
        case 0x564c:        // NCP
        case 0x73757245UL:  // Coda
        case 0x6B414653UL:  // AFS
        case 0x01021997UL:  // 9P
            return true;
        default: return false;
    }
}

struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

}  // namespace

void release_mapped_pages() {
    std::lock_guard guard(g_slots_lock);  // no mapping goes away meanwhile
    for (Slot& s : g_slots) {
        const std::uintptr_t begin = s.begin.load(std::memory_order_acquire);
        if (begin == 0) continue;
        ::madvise(reinterpret_cast<void*>(begin), s.end.load(std::memory_order_acquire) - begin, MADV_DONTNEED);
    }
}

void release_mapped_range(const void* begin, std::size_t length) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (from + page - 1) / page * page, last = (from + length) / page * page;
    if (first >= last) return;
    std::lock_guard guard(g_slots_lock);
    for (Slot& s : g_slots) {
        const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
        if (b != 0 && b <= from && from + length <= s.end.load(std::memory_order_acquire)) {
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
            return;
        }
    }
}

OpenedFile open_file_data(const std::string& path, const std::string& quoted_name) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) throw Error("cannot open " + quoted_name + ": no such file");
        throw Error("cannot open " + quoted_name + ": " + std::strerror(errno));
    }
    const Fd closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw Error("cannot open " + quoted_name + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw Error("cannot open " + quoted_name + ": it is a folder");
    const auto size = static_cast<std::size_t>(st.st_size);

    if (S_ISREG(st.st_mode) && size >= kMapAtLeast && !on_network_file_system(fd)) {
        install_handler();
        auto mapping = std::make_shared<Mapping>();
        {
            std::lock_guard guard(g_slots_lock);
            for (int i = 0; i < kSlots; ++i) {
                if (g_slots[i].begin.load(std::memory_order_relaxed) == 0) {
                    mapping->slot = i;
                    break;
                }
            }
            if (mapping->slot >= 0) {
                void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
                if (base != MAP_FAILED) {
                    mapping->base = base;
                    mapping->length = size;
                    Slot& s = g_slots[mapping->slot];
                    s.cut.store(&mapping->cut, std::memory_order_release);
                    s.end.store(reinterpret_cast<std::uintptr_t>(base) + size, std::memory_order_release);
                    s.begin.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
                } else {
                    mapping->slot = -1;
                }
            }
        }
        if (mapping->base) {
            const auto* bytes = static_cast<const std::uint8_t*>(mapping->base);
            std::shared_ptr<const std::atomic<bool>> cut(mapping, &mapping->cut);
            return {FileData(mapping, bytes, size), std::move(cut)};
        }
    }

    // Read into memory: as many bytes as the file has (one spare byte to see the end without
    // growing the buffer; a pipe or a file that grows is read on, the room doubling). The
    // buffer is not zero-filled first: read() writes every byte that is kept.
    std::size_t room = S_ISREG(st.st_mode) ? size + 1 : std::size_t{1} << 16;
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[room]);
    std::size_t got = 0;
    for (;;) {
        if (got == room) {
            std::shared_ptr<std::uint8_t[]> larger(new std::uint8_t[room * 2]);
            std::memcpy(larger.get(), bytes.get(), got);
            bytes = std::move(larger);
            room *= 2;
        }
        const ssize_t n = ::read(fd, bytes.get() + got, room - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("cannot read " + quoted_name);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    const std::uint8_t* data = bytes.get();
    return {FileData(std::shared_ptr<const void>(std::move(bytes)), data, got),
            std::make_shared<const std::atomic<bool>>(false)};
}

}  // namespace plume::detail
