// What the executable's own ELF headers say about how it was linked.
#include "child.hpp"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <optional>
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

TEST_F(Executable, HasFullRelro)
{
    EXPECT_TRUE(segment(PT_GNU_RELRO).has_value());
    const bool bind_now =
        (dynamic_value(DT_FLAGS) & DF_BIND_NOW) != 0 || (dynamic_value(DT_FLAGS_1) & DF_1_NOW) != 0;
    EXPECT_TRUE(bind_now) << "relocations are not all resolved at start";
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

} // namespace
} // namespace ahoj_test
