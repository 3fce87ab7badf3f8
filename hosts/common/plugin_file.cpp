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

// Reads a file at offsets, refusing what lies past its end.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat status {};
        if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        if (!S_ISREG(status.st_mode)) error_ = "not a regular file";
        size_ = static_cast<std::uint64_t>(status.st_size);
    }
    ~FileBytes()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    const std::string& error() const { return error_; }

    // Whether [offset, offset + count * size) lies inside the file.
    bool Holds(std::uint64_t offset, std::uint64_t count, std::uint64_t size) const
    {
        if (size != 0 && count > size_ / size) return false;
        return offset <= size_ && count * size <= size_ - offset;
    }

    template <typename T>
    bool Read(std::uint64_t offset, std::uint64_t count, std::vector<T>& out) const
    {
        if (!Holds(offset, count, sizeof(T))) return false;
        out.resize(count);
        const auto bytes = static_cast<std::size_t>(count * sizeof(T));
        return ::pread(fd_, out.data(), bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
    std::string error_;
};

// This program's own ELF header, whose machine a plug-in must share.
const Header* OwnHeader()
{
    static const Header* header = [] {
        static Header own{};
        FileBytes self("/proc/self/exe");
        std::vector<Header> read;
        if (!self.error().empty() || !self.Read(0, 1, read)) return static_cast<const Header*>(nullptr);
        own = read[0];
        return static_cast<const Header*>(&own);
    }();
    return header;
}

std::optional<std::string> HeaderProblem(const Header& header)
{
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
    if (header.e_shnum != 0 && header.e_shentsize != sizeof(SectionHeader))
        return "no usable section headers";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SharedObjectProblem(const std::string& path)
{
    const FileBytes file(path);
    if (!file.error().empty()) return file.error();
    std::vector<Header> header;
    if (!file.Read(0, 1, header)) return "not an ELF file (too short for its header)";
    if (auto problem = HeaderProblem(header[0])) return problem;
    std::vector<ProgramHeader> segments;
    if (!file.Read(header[0].e_phoff, header[0].e_phnum, segments))
        return "cut short: the program header table ends past the end of the file";
    if (!file.Holds(header[0].e_shoff, header[0].e_shnum, sizeof(SectionHeader)))
        return "cut short: the section header table ends past the end of the file";
    for (const ProgramHeader& segment : segments)
        if (segment.p_type == PT_LOAD && !file.Holds(segment.p_offset, 1, segment.p_filesz))
            return "cut short: a loaded segment ends past the end of the file";
    return std::nullopt;
}

std::optional<bool> DefinesFunction(const std::string& path, std::string_view name)
{
    const FileBytes file(path);
    std::vector<Header> header;
    if (!file.error().empty() || !file.Read(0, 1, header) || HeaderProblem(header[0])) return false;
    std::vector<SectionHeader> sections;
    if (header[0].e_shnum == 0 || !file.Read(header[0].e_shoff, header[0].e_shnum, sections))
        return std::nullopt;
    for (const SectionHeader& table : sections) {
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size()) continue;
        const SectionHeader& names_section = sections[table.sh_link];
        std::vector<Symbol> symbols;
        std::vector<char> names;
        if (!file.Read(table.sh_offset, table.sh_size / sizeof(Symbol), symbols) ||
            !file.Read(names_section.sh_offset, names_section.sh_size, names))
            return std::nullopt;
        for (const Symbol& symbol : symbols) {
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
                ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || symbol.st_name >= names.size())
                continue;
            const char* start = names.data() + symbol.st_name;
            const std::size_t length = strnlen(start, names.size() - symbol.st_name);
            if (std::string_view(start, length) == name) return true;
        }
        return false;
    }
    return std::nullopt;
}

}  // namespace biocompat::host
