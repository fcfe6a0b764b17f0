// Reads the dynamic symbol table of the built libVelmorandix.so straight from its ELF image: the
// camera service binds to exactly three unmangled functions and nothing else may leak out.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// The type is kept beside the name so that an exported variable can be told from a function.
struct DynamicSymbol {
  std::string name;
  unsigned type;
};

// The defined global and weak symbols of an ELF64 little-endian shared object.
std::vector<DynamicSymbol> ExportedSymbols(const std::string& path) {
  // A file that cannot be opened leaves the image empty, which the size check below turns into an
  // empty result.
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), {});
  if (image.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr header;
  memcpy(&header, image.data(), sizeof(header));
  // The section header table must end within the file before it is copied out.
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > image.size()) {
    return {};
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));

  std::vector<DynamicSymbol> symbols;
  for (const Elf64_Shdr& section : sections) {
    // For a dynamic symbol table, sh_link is the index of the section holding its names.
    if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    // Starts at the second entry because ELF reserves the first as a null symbol.
    for (uint64_t offset = section.sh_offset + sizeof(Elf64_Sym);
         offset + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size;
         offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      memcpy(&symbol, image.data() + offset, sizeof(symbol));
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      // Undefined entries are imports from other libraries, and local ones cannot be bound from
      // outside.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      symbols.push_back({std::string(image.c_str() + strings.sh_offset + symbol.st_name),
                         static_cast<unsigned>(ELF64_ST_TYPE(symbol.st_info))});
    }
  }
  return symbols;
}

TEST(ExportsTest, ExactlyTheThreeEntryPoints) {
  const std::vector<DynamicSymbol> symbols = ExportedSymbols(VMX_LIBRARY_PATH);
  // A failed read also gives an empty list, so stop here with the path instead of reporting three
  // missing names.
  ASSERT_FALSE(symbols.empty()) << "no dynamic symbols read from " << VMX_LIBRARY_PATH;
  std::set<std::string> names;
  for (const DynamicSymbol& symbol : symbols) {
    EXPECT_EQ(symbol.type, unsigned{STT_FUNC}) << symbol.name << " is exported but not a function";
    names.insert(symbol.name);
  }
  // Set equality fails on a missing name as well as an extra one; a C++-mangled SegInit would
  // count as both.
  EXPECT_EQ(names, (std::set<std::string>{"SegDestroy", "SegInit", "SegProcess"}));
}

}  // namespace
