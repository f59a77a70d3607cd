// How the executable was linked, from its ELF headers, and what that gives the
// running process, from its mappings as it exits.
#include "libc_rules.hpp"
#include "process_runner.hpp"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ahoj_test {
namespace {

class Executable : public testing::Test {
  protected:
    void SetUp() override
    {
        std::ifstream in(executable(), std::ios::binary | std::ios::ate);
        image_.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
        in.seekg(0);
        in.read(image_.data(), static_cast<std::streamsize>(image_.size()));
        ASSERT_GE(image_.size(), sizeof(Elf64_Ehdr)) << "cannot read " << executable();
        std::memcpy(&header_, image_.data(), sizeof header_);
        ASSERT_EQ(std::memcmp(header_.e_ident, ELFMAG, SELFMAG), 0) << "not an ELF file";
        ASSERT_EQ(header_.e_ident[EI_CLASS], ELFCLASS64);
        ASSERT_EQ(header_.e_phentsize, sizeof(Elf64_Phdr));
        ASSERT_LE(header_.e_phoff + header_.e_phnum * sizeof(Elf64_Phdr), image_.size());
        segments_.resize(header_.e_phnum);
        std::memcpy(segments_.data(), image_.data() + header_.e_phoff,
                    segments_.size() * sizeof(Elf64_Phdr));
    }

    std::optional<Elf64_Phdr> segment(Elf64_Word type) const
    {
        for (const auto& s : segments_) {
            if (s.p_type == type) {
                return s;
            }
        }
        return std::nullopt;
    }

    // The dynamic section, which a static PIE keeps for relocating itself.
    std::vector<Elf64_Dyn> dynamic_entries() const
    {
        const auto dynamic = segment(PT_DYNAMIC);
        if (!dynamic || dynamic->p_offset + dynamic->p_filesz > image_.size()) {
            return {};
        }
        std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
        std::memcpy(entries.data(), image_.data() + dynamic->p_offset,
                    entries.size() * sizeof(Elf64_Dyn));
        return entries;
    }

    Elf64_Xword dynamic_value(Elf64_Sxword tag) const
    {
        for (const auto& entry : dynamic_entries()) {
            if (entry.d_tag == tag) {
                return entry.d_un.d_val;
            }
        }
        return 0;
    }

    // Sections that the process maps, by their names.
    std::vector<std::pair<std::string, Elf64_Shdr>> allocated_sections() const
    {
        std::vector<std::pair<std::string, Elf64_Shdr>> found;
        if (header_.e_shoff == 0 || header_.e_shentsize != sizeof(Elf64_Shdr) ||
            header_.e_shoff + header_.e_shnum * sizeof(Elf64_Shdr) > image_.size()) {
            return found;
        }
        std::vector<Elf64_Shdr> sections(header_.e_shnum);
        std::memcpy(sections.data(), image_.data() + header_.e_shoff,
                    sections.size() * sizeof(Elf64_Shdr));
        const Elf64_Shdr& names = sections.at(header_.e_shstrndx);
        for (const auto& section : sections) {
            if ((section.sh_flags & SHF_ALLOC) != 0 && section.sh_size != 0) {
                found.emplace_back(image_.data() + names.sh_offset + section.sh_name, section);
            }
        }
        return found;
    }

    std::vector<char> image_;
    Elf64_Ehdr header_{};
    std::vector<Elf64_Phdr> segments_;
};

TEST_F(Executable, IsAPositionIndependentX8664Program)
{
    EXPECT_EQ(header_.e_machine, EM_X86_64);
    EXPECT_EQ(header_.e_type, ET_DYN) << "linked at a fixed address, not position-independent";
    EXPECT_NE(dynamic_value(DT_FLAGS_1) & DF_1_PIE, 0U) << "a shared object, not a PIE";
}

TEST_F(Executable, NamesNoProgramInterpreter)
{
    EXPECT_FALSE(segment(PT_INTERP).has_value());
}

TEST_F(Executable, NeedsNoSharedLibrary)
{
    for (const auto& entry : dynamic_entries()) {
        EXPECT_NE(entry.d_tag, DT_NEEDED);
    }
}

TEST_F(Executable, ResolvesEveryRelocationAtStart)
{
    const bool bind_now =
        (dynamic_value(DT_FLAGS) & DF_BIND_NOW) != 0 || (dynamic_value(DT_FLAGS_1) & DF_1_NOW) != 0;
    EXPECT_TRUE(bind_now);
}

TEST_F(Executable, IsMarkedForRelroWhereTheCLibraryAppliesIt)
{
    EXPECT_EQ(segment(PT_GNU_RELRO).has_value(), build().relro)
        << (build().relro ? "no RELRO, which this C library would apply"
                          : "a RELRO marking that this C library never applies");
}

TEST_F(Executable, HasNoExecutableStack)
{
    const auto stack = segment(PT_GNU_STACK);
    ASSERT_TRUE(stack.has_value()) << "without PT_GNU_STACK the stack may be executable";
    EXPECT_EQ(stack->p_flags & PF_X, 0U);
}

TEST_F(Executable, HasNoSegmentBothWritableAndExecutable)
{
    for (const auto& s : segments_) {
        if (s.p_type == PT_LOAD) {
            EXPECT_NE(s.p_flags & (PF_W | PF_X), PF_W | PF_X) << "at offset " << s.p_offset;
        }
    }
}

struct Note {
    Elf64_Word type;
    std::string name;
    std::string desc;
};

// Every note of the note segments, in order.
std::vector<Note> notes(const std::vector<char>& image, const std::vector<Elf64_Phdr>& segments)
{
    std::vector<Note> found;
    for (const auto& s : segments) {
        if (s.p_type != PT_NOTE || s.p_offset + s.p_filesz > image.size()) {
            continue;
        }
        const auto align = [&s](std::size_t n) { return (n + s.p_align - 1) & ~(s.p_align - 1); };
        const std::size_t end = s.p_offset + s.p_filesz;
        for (std::size_t at = s.p_offset; at + sizeof(Elf64_Nhdr) <= end;) {
            Elf64_Nhdr note{};
            std::memcpy(&note, image.data() + at, sizeof note);
            const std::size_t desc =
                s.p_offset + align(at - s.p_offset + sizeof note + note.n_namesz);
            if (at + sizeof note + note.n_namesz > end || desc + note.n_descsz > end) {
                break;
            }
            found.push_back({note.n_type,
                             std::string(image.data() + at + sizeof note, note.n_namesz),
                             std::string(image.data() + desc, note.n_descsz)});
            at = s.p_offset + align(desc - s.p_offset + note.n_descsz);
        }
    }
    return found;
}

// The x86 feature bits of the GNU property note, if there is one.
std::uint32_t x86_features(const std::vector<char>& image, const std::vector<Elf64_Phdr>& segments)
{
    std::uint32_t features = 0;
    for (const Note& note : notes(image, segments)) {
        if (note.type != NT_GNU_PROPERTY_TYPE_0) {
            continue;
        }
        for (std::size_t p = 0; p + 8 <= note.desc.size();) {
            std::uint32_t type = 0;
            std::uint32_t size = 0;
            std::memcpy(&type, note.desc.data() + p, 4);
            std::memcpy(&size, note.desc.data() + p + 4, 4);
            if (type == GNU_PROPERTY_X86_FEATURE_1_AND && size >= 4 && p + 12 <= note.desc.size()) {
                std::memcpy(&features, note.desc.data() + p + 8, 4);
            }
            p += 8 + ((size + 7) & ~7U);
        }
    }
    return features;
}

// One build ID of the 20 bytes of a SHA-1, as Debian's tools expect
// (--build-id=sha1; lld's own would be 8).
TEST_F(Executable, HasABuildIdOf20Bytes)
{
    std::vector<std::size_t> ids;
    for (const Note& note : notes(image_, segments_)) {
        if (note.type == NT_GNU_BUILD_ID && note.name == std::string("GNU\0", 4)) {
            ids.push_back(note.desc.size());
        }
    }
    EXPECT_EQ(ids, std::vector<std::size_t>{20}) << "the lengths of the build IDs";
}

// -fcf-protection marks our own code, but the C libraries' objects carry no
// such mark, so the linker leaves the executable unmarked and the kernel turns
// on neither IBT nor shadow stacks. The docs say so; this keeps them true.
TEST_F(Executable, IsNotMarkedForCet)
{
    EXPECT_EQ(x86_features(image_, segments_) &
                  (GNU_PROPERTY_X86_FEATURE_1_IBT | GNU_PROPERTY_X86_FEATURE_1_SHSTK),
              0U)
        << "the executable is marked for CET now: say so in docs/builds.md";
}

struct Mapping {
    std::uint64_t start = 0, end = 0, offset = 0;
    std::string permissions, path;
    bool writable() const
    {
        return permissions.at(1) == 'w';
    }
    bool executable() const
    {
        return permissions.at(2) == 'x';
    }
};

std::vector<Mapping> parse_maps(const std::string& maps)
{
    std::vector<Mapping> mappings;
    std::istringstream lines(maps);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Mapping m;
        char dash = 0;
        std::string device;
        std::string inode;
        fields >> std::hex >> m.start >> dash >> m.end >> m.permissions >> m.offset >> device >>
            inode;
        std::getline(fields >> std::ws, m.path);
        mappings.push_back(m);
    }
    return mappings;
}

// Where the executable's first page was mapped in the run, from its mappings
// at the exit stop, or 0.
std::uint64_t load_address(const Outcome& o)
{
    if (!o.at_exit) {
        return 0;
    }
    const std::string path = std::filesystem::canonical(executable());
    for (const auto& m : parse_maps(o.at_exit->maps)) {
        if (m.offset == 0 && m.path == path) {
            return m.start;
        }
    }
    return 0;
}

// The process as it stands in exit, after its start-up and its work are done.
class RunningProcess : public Executable {
  protected:
    static void SetUpTestSuite()
    {
        exit_stop_ = new Outcome(run({.trace = true}));
    }
    static void TearDownTestSuite()
    {
        delete exit_stop_;
        exit_stop_ = nullptr;
    }

    void SetUp() override
    {
        Executable::SetUp();
        ASSERT_TRUE(exit_stop_->at_exit.has_value()) << "no stop at exit" << *exit_stop_;
        ASSERT_EQ(exit_stop_->end, End::exited(0)) << *exit_stop_;
        mappings_ = parse_maps(exit_stop_->at_exit->maps);
        // The mapping that holds the ELF header tells where the image was loaded.
        const auto first = segment(PT_LOAD);
        ASSERT_TRUE(first.has_value());
        path_ = std::filesystem::canonical(executable());
        const std::uint64_t loaded = load_address(*exit_stop_);
        ASSERT_NE(loaded, 0U) << "no mapping of the executable in\n" << exit_stop_->at_exit->maps;
        base_ = loaded - (first->p_vaddr & ~std::uint64_t{0xfff});
    }

    // The mappings that overlap [from, to) of the loaded image.
    std::vector<Mapping> covering(std::uint64_t from, std::uint64_t to) const
    {
        std::vector<Mapping> found;
        for (const auto& m : mappings_) {
            if (m.start < base_ + to && base_ + from < m.end) {
                found.push_back(m);
            }
        }
        return found;
    }

    static std::string maps()
    {
        return "\n" + exit_stop_->at_exit->maps;
    }

    static inline Outcome* exit_stop_ = nullptr;
    std::string path_;
    std::vector<Mapping> mappings_;
    std::uint64_t base_ = 0;
};

TEST_F(RunningProcess, HasNoMappingBothWritableAndExecutable)
{
    for (const auto& m : mappings_) {
        EXPECT_FALSE(m.writable() && m.executable()) << std::hex << m.start << " " << m.path;
    }
}

TEST_F(RunningProcess, HasNoExecutableStack)
{
    bool seen = false;
    for (const auto& m : mappings_) {
        if (m.path == "[stack]") {
            seen = true;
            EXPECT_FALSE(m.executable()) << maps();
        }
    }
    EXPECT_TRUE(seen) << maps();
}

// Only code is executable: no page of the file mapped executable holds the ELF
// header, data, read-only data or the dynamic tables. Counted in file offsets,
// since a linker may map the same file page at two addresses.
TEST_F(RunningProcess, ExecutesOnlyItsCode)
{
    const auto sections = allocated_sections();
    ASSERT_FALSE(sections.empty()) << "no section headers";
    std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> not_code{
        {"the ELF header", {0, header_.e_ehsize}}};
    for (const auto& [name, section] : sections) {
        if ((section.sh_flags & SHF_EXECINSTR) == 0 && section.sh_type != SHT_NOBITS) {
            not_code.push_back({name, {section.sh_offset, section.sh_offset + section.sh_size}});
        }
    }
    for (const auto& m : mappings_) {
        if (m.path != path_ || !m.executable()) {
            continue;
        }
        const std::uint64_t mapped_end = m.offset + (m.end - m.start);
        for (const auto& [name, range] : not_code) {
            EXPECT_FALSE(range.first < mapped_end && m.offset < range.second)
                << name << " is in executable pages" << maps();
        }
    }
}

// glibc's static start-up protects the pages of the range from the one that
// holds its start up to, not including, the one that holds its end.
TEST_F(RunningProcess, RelroIsReadOnly)
{
    const auto relro = segment(PT_GNU_RELRO);
    if (!build().relro) {
        GTEST_SKIP() << "this build carries no RELRO marking";
    }
    ASSERT_TRUE(relro.has_value());
    const std::uint64_t from = relro->p_vaddr & ~std::uint64_t{0xfff};
    const std::uint64_t to = (relro->p_vaddr + relro->p_memsz) & ~std::uint64_t{0xfff};
    ASSERT_LT(from, to) << "the RELRO range covers no whole page";
    const auto pages = covering(from, to);
    EXPECT_FALSE(pages.empty()) << maps();
    for (const auto& m : pages) {
        EXPECT_FALSE(m.writable()) << "RELRO range still writable" << maps();
    }
}

// The addresses at which three runs were loaded.
std::set<std::uint64_t> load_addresses(bool fixed)
{
    std::set<std::uint64_t> addresses;
    for (int i = 0; i < 3; ++i) {
        const Outcome o = run({.trace = true, .fixed_addresses = fixed});
        EXPECT_NE(load_address(o), 0U) << "no mapping of the executable" << o;
        addresses.insert(load_address(o));
    }
    return addresses;
}

// The kernel places the executable anew for each run, unless the caller turns
// that off for the run (setarch -R) or for the machine.
TEST(Randomisation, LoadsAtAnotherAddressEachRunUnlessTheCallerTurnsItOff)
{
    if (slurp("/proc/sys/kernel/randomize_va_space") == "0\n") {
        GTEST_SKIP() << "kernel.randomize_va_space is 0: this machine places nothing at random";
    }
    EXPECT_EQ(load_addresses(false).size(), 3U) << "three runs should be loaded at three addresses";
    EXPECT_EQ(load_addresses(true).size(), 1U) << "setarch -R: the address should not change";
}

} // namespace
} // namespace ahoj_test
