/*
 * Reads a plug-in file into memory and judges from those bytes alone, before anything is loaded,
 * whether it is a whole shared object this process could load and whether it exports a given
 * function. The bytes from ReadWholeFile are meant to go to SharedObjectProblem and
 * DefinesFunction, which read ELF tables through ImageBytes so that no offset taken from the file
 * reaches past its end. Both run HeaderProblem first, since the table offsets mean something only
 * once the header is known to fit this program's word size and byte order.
 */
#include "hosts/common/plugin_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace biocompat::host {
namespace {

// The ELF types of this program's own word size (Elf64_Ehdr on 64-bit).
using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);
using SectionHeader = ElfW(Shdr);
using Symbol = ElfW(Sym);

// The largest file taken for a plug-in: the built one is well under a
// megabyte, and the whole file is held in memory while it is loaded.
constexpr std::size_t LargestPlugin = 64u << 20;

// A file's bytes at offsets, refusing what lies past their end.
class ImageBytes {
public:
    // Keeps a view, not a copy: the bytes must outlive this object.
    explicit ImageBytes(std::span<const unsigned char> image) : image_(image) {}

    // Whether [offset, offset + count * size) lies inside the file.
    bool Holds(std::uint64_t offset, std::uint64_t count, std::uint64_t size) const
    {
        const std::uint64_t total = image_.size();
        // Dividing first keeps count * size from overflowing. With 1000 bytes and entries of 64,
        // 1000 / 64 allows 15 entries; these take 960 bytes, so the offset may be at most 40.
        if (size != 0 && count > total / size) return false;
        return offset <= total && count * size <= total - offset;
    }

    template <typename T>
    bool Read(std::uint64_t offset, std::uint64_t count, std::vector<T>& out) const
    {
        // The check comes before the resize, so a huge count in a damaged header cannot ask for
        // more memory than the file's own size.
        if (!Holds(offset, count, sizeof(T))) return false;
        out.resize(count);
        // Copied rather than cast in place, because a table may start at an offset that is not
        // aligned for T.
        if (count > 0) std::memcpy(out.data(), image_.data() + offset, count * sizeof(T));
        return true;
    }

private:
    std::span<const unsigned char> image_;
};

// This program's own ELF header, whose machine a plug-in must share.
const Header* OwnHeader()
{
    // Read once, on the first call, and kept for the life of the process. Null if it could not be
    // read, and HeaderProblem then leaves out the machine comparison.
    static const Header* header = [] {
        static Header own{};
        const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (self < 0) return static_cast<const Header*>(nullptr);
        const bool read = ::pread(self, &own, sizeof own, 0) == static_cast<ssize_t>(sizeof own);
        ::close(self);
        return read ? static_cast<const Header*>(&own) : nullptr;
    }();
    return header;
}

std::optional<std::string> HeaderProblem(const Header& header)
{
    // The order matters: the class is checked before any field after e_ident, because a header of
    // the other word size lays those fields out differently.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32))
        return sizeof(void*) == 8 ? "a 32-bit library, and this program is 64-bit"
                                  : "a 64-bit library, and this program is 32-bit";
    if (header.e_type != ET_DYN) return "not a shared object";
    const Header* own = OwnHeader();
    if (own != nullptr &&
        (header.e_machine != own->e_machine || header.e_ident[EI_DATA] != own->e_ident[EI_DATA]))
        return "a library for another machine";
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0)
        return "no usable program headers";
    // No section headers at all is accepted here, as loading goes by the program headers;
    // DefinesFunction then has no answer.
    if (header.e_shnum != 0 && header.e_shentsize != sizeof(SectionHeader))
        return "no usable section headers";
    return std::nullopt;
}

}  // namespace

FileContents ReadWholeFile(const std::string& path)
{
    FileContents contents;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hang us
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        // The error text is taken before close, which may change errno.
        contents.error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return contents;
    }
    if (!S_ISREG(status.st_mode)) {
        contents.error = "not a regular file";
    } else {
        // Read to the end rather than to the size of fstat: the file may be
        // growing or shrinking while it is read, and these bytes are the ones
        // both checked and loaded.
        unsigned char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                contents.error = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            // Tested before the bytes are added, so contents never grows past the limit; a file of
            // exactly 64 MiB still passes.
            if (contents.bytes.size() + static_cast<std::size_t>(got) > LargestPlugin) {
                contents.error =
                    "larger than " + std::to_string(LargestPlugin >> 20) + " MiB, which no plug-in is";
                break;
            }
            contents.bytes.insert(contents.bytes.end(), buffer, buffer + got);
        }
    }
    ::close(fd);
    // A failure part way leaves no partial bytes beside the error. An empty file is no error here;
    // SharedObjectProblem finds it too short.
    if (contents.error) contents.bytes.clear();
    return contents;
}

std::optional<std::string> SharedObjectProblem(std::span<const unsigned char> image)
{
    const ImageBytes file(image);
    std::vector<Header> header;
    if (!file.Read(0, 1, header)) return "not an ELF file (too short for its header)";
    if (auto problem = HeaderProblem(header[0])) return problem;
    std::vector<ProgramHeader> segments;
    if (!file.Read(header[0].e_phoff, header[0].e_phnum, segments))
        return "cut short: the program header table ends past the end of the file";
    if (!file.Holds(header[0].e_shoff, header[0].e_shnum, sizeof(SectionHeader)))
        return "cut short: the section header table ends past the end of the file";
    // Touching a mapped page that lies wholly past the end of the file raises SIGBUS, so a
    // truncated segment has to be found before loading.
    for (const ProgramHeader& segment : segments)
        if (segment.p_type == PT_LOAD && !file.Holds(segment.p_offset, 1, segment.p_filesz))
            return "cut short: a loaded segment ends past the end of the file";
    return std::nullopt;
}

// True or false when the dynamic symbol table settles it, and false for an image HeaderProblem
// rejects; nothing when the section headers or tables needed to tell are absent or unreadable.
std::optional<bool> DefinesFunction(std::span<const unsigned char> image, std::string_view name)
{
    const ImageBytes file(image);
    std::vector<Header> header;
    if (!file.Read(0, 1, header) || HeaderProblem(header[0])) return false;
    std::vector<SectionHeader> sections;
    if (header[0].e_shnum == 0 || !file.Read(header[0].e_shoff, header[0].e_shnum, sections))
        return std::nullopt;
    for (const SectionHeader& table : sections) {
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size()) continue;
        // sh_link of a symbol table is the index of the section holding its names.
        const SectionHeader& names_section = sections[table.sh_link];
        std::vector<Symbol> symbols;
        std::vector<char> names;
        if (!file.Read(table.sh_offset, table.sh_size / sizeof(Symbol), symbols) ||
            !file.Read(names_section.sh_offset, names_section.sh_size, names))
            return std::nullopt;
        for (const Symbol& symbol : symbols) {
            // An undefined entry is one the library imports, and a local one cannot be looked up
            // from outside, so neither counts as defined.
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
                ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || symbol.st_name >= names.size())
                continue;
            const char* start = names.data() + symbol.st_name;
            // Bounded by what is left of the table, in case the last name lacks its terminating
            // zero.
            const std::size_t length = strnlen(start, names.size() - symbol.st_name);
            if (std::string_view(start, length) == name) return true;
        }
        return false;
    }
    return std::nullopt;
}

}  // namespace biocompat::host
