// Module containers: what the packer writes unpacks to the module, and every way a container can
// be damaged or malformed gives its own result text and leaves no module file.
#include "modules/module_container.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/module_pack.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

using sim::Md5Hex;
using sim::PackModule;
using sim::PackOptions;

std::string ModuleBytes(std::size_t size, unsigned seed = 3) {
  std::string bytes(size, '\0');
  unsigned x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(i % 7 == 0 ? (x >> 16) : i / 64);  // compressible, not trivially
  }
  return bytes;
}

std::string Compressed(const std::string& module) {
  uLongf n = compressBound(static_cast<uLong>(module.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(module.data()),
           static_cast<uLong>(module.size()));
  out.resize(n);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string HeaderFor(const std::string& data, std::size_t unpacked) {
  char lengths[40];
  std::snprintf(lengths, sizeof lengths, "S %zX %zX ", data.size(), unpacked);
  return "<p>" + std::string(lengths) + Md5Hex(data) + " " + Md5Hex(data.substr(1)) + "</p>\n";
}

class ContainerTest : public ::testing::Test {
 protected:
  // Unpacks container text into dll/out.dll.
  const char* Unpack(const std::string& container, const ModuleDigests* expected = nullptr) {
    dir.Write("in.htm", container);
    return UnpackModule(platform, dir.File("in.htm").c_str(), dir.File("out.dll").c_str(), expected);
  }
  std::string Result(const char* r) const { return r == nullptr ? "ok" : r; }

  testing::FakePlatform platform;
  testing::TempDir dir;
  const std::string module = ModuleBytes(20000);
};

TEST_F(ContainerTest, PackedModulesUnpackWhateverTheRecordLayout) {
  for (std::size_t digits : {2u, 63u, 1024u, 5000u, 100000u}) {
    for (bool blank : {true, false}) {
      PackOptions options;
      options.digitsPerRecord = digits;
      options.blankAfterS = blank;
      std::remove(dir.File("out.dll").c_str());
      EXPECT_EQ(Result(Unpack(PackModule(module, options))), "ok") << digits << " digits, blank " << blank;
      EXPECT_TRUE(dir.Read("out.dll") == module) << digits << " digits, blank " << blank;
    }
  }
  // Markup, upper-case markers, and the header at every place near a block's end: a marker cut by
  // the end is completed from the next block, a header that does not lie within its block is
  // refused.
  const std::string data = Compressed(module);
  const std::string header = HeaderFor(data, module.size());
  const std::size_t headerEnd = header.find("</p>");  // the '<' that ends hashB
  for (std::size_t pad = 1950; pad < 2060; ++pad) {
    const std::string text = "<HTML>" + std::string(pad, ' ') + "<br>" + header + "<P>" + Hex(data).substr(0, 4000) +
                             "<b><p>" + Hex(data).substr(4000) + "</P>";
    const std::size_t marker = 10 + pad;
    const bool whole = marker + 3 > kContainerBlock || marker + headerEnd < kContainerBlock;
    std::remove(dir.File("out.dll").c_str());
    EXPECT_EQ(Result(Unpack(text)), whole ? "ok" : "ERROR: Memory Allocation") << pad;
    EXPECT_EQ(dir.Read("out.dll") == module, whole) << pad;
  }
}

TEST_F(ContainerTest, DigitsAreReadPairwiseAndAnythingElseInARecordIsIgnored) {
  const std::string data = Compressed(module);
  // Each byte in a record of its own; bytes below 16 as a single digit (a lone last digit is a
  // byte of that value), with blanks, line breaks and lower-case letters in between.
  std::string text = HeaderFor(data, module.size());
  for (unsigned char b : data) {
    const std::string hex = Hex(std::string(1, static_cast<char>(b)));
    text += "<p> " + (b < 16 ? hex.substr(1) : hex.substr(0, 1) + " \r\n x" + hex.substr(1)) + "zz</p>";
  }
  EXPECT_EQ(Result(Unpack(text)), "ok");
  EXPECT_TRUE(dir.Read("out.dll") == module);
}

TEST_F(ContainerTest, DamagedContainersGiveTheirTexts) {
  const std::string data = Compressed(module);
  const std::string hex = Hex(data);
  const std::string header = HeaderFor(data, module.size());
  std::string lowerA = header;
  for (std::size_t i = lowerA.find(Md5Hex(data)), n = i + 32; i < n; ++i)
    lowerA[i] = static_cast<char>(std::tolower(lowerA[i]));
  std::string tampered = hex;
  tampered[100] = tampered[100] == '0' ? '1' : '0';
  std::string badB = header;
  badB[badB.rfind("</p>") - 1] = badB[badB.rfind("</p>") - 1] == '0' ? '1' : '0';
  const std::string notZlib = "0123456789abcdefghij";
  char bigLength[40];
  std::snprintf(bigLength, sizeof bigLength, "<p>S %zX %X ", data.size(), kMaxModuleSize + 1);
  struct Case {
    const char* what;
    std::string container;
    const char* result;
  } cases[] = {
      {"no header", "<p>" + hex + "</p>", "ERROR: Memory Allocation"},
      {"no marker at all", hex, "ERROR: Memory Allocation"},
      {"header without lengths", "<p>S " + Md5Hex(data) + "</p>", "ERROR: Memory Allocation"},
      {"short hashB", header.substr(0, header.rfind("</p>") - 1) + "</p><p>" + hex + "</p>",
       "ERROR: Memory Allocation"},
      {"more data than the length", header + "<p>" + hex + "00</p>", "ERROR: Memory Allocation"},
      {"less data than the length", header + "<p>" + hex.substr(2) + "</p>", "ERROR: Memory Allocation"},
      {"last record runs to the end", header + "<p>" + hex, "ERROR: Memory Allocation"},
      {"compressed length beyond the file", "<p>S FFFFFF 10 " + Md5Hex(data) + " " + Md5Hex(data) + "<p>00</p>",
       "ERROR: Memory Allocation"},
      {"unpacked length beyond the bound",
       bigLength + Md5Hex(data) + " " + Md5Hex(data.substr(1)) + "</p><p>" + hex + "</p>", "ERROR: Memory Allocation"},
      {"hashA in lower case", lowerA + "<p>" + hex + "</p>", "ERROR: Security Mismatch (A)"},
      {"one digit changed", header + "<p>" + tampered + "</p>", "ERROR: Security Mismatch (A)"},
      {"hashB wrong", badB + "<p>" + hex + "</p>", "ERROR: Security Mismatch (B)"},
      {"not a zlib stream", HeaderFor(notZlib, 100) + "<p>" + Hex(notZlib) + "</p>", "ERROR: Failed to Uncompress"},
      {"unpacked length too small", HeaderFor(data, module.size() - 1) + "<p>" + hex + "</p>",
       "ERROR: Failed to Uncompress"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Result(Unpack(c.container)), c.result) << c.what;
    EXPECT_FALSE(dir.Exists("out.dll")) << c.what;
  }
  // A record that runs to the end of the file is dropped, not used: after complete data it is
  // harmless.
  EXPECT_EQ(Result(Unpack(header + "<p>" + hex + "</p><p>00")), "ok");
}

TEST_F(ContainerTest, TheModuleIsCheckedAgainstWhatTheMasterListPublishes) {
  const std::string container = PackModule(module);
  ModuleDigests expected =
      DigestsOf(reinterpret_cast<const std::uint8_t*>(module.data()), static_cast<std::uint32_t>(module.size()));
  EXPECT_EQ(Result(Unpack(container, &expected)), "ok");
  std::remove(dir.File("out.dll").c_str());

  ModuleDigests otherSize = expected;
  otherSize.size += 1;
  EXPECT_EQ(Result(Unpack(container, &otherSize)), "ERROR: Size Mismatch");
  ModuleDigests anySize = expected;
  anySize.size = 0;
  ModuleDigests otherA = anySize;
  otherA.digestA.bytes[3] ^= 1;
  ModuleDigests otherB = anySize;
  otherB.digestB.bytes[15] ^= 0x80;
  EXPECT_EQ(Result(Unpack(container, &otherA)), "ERROR: Security Mismatch (C)");
  EXPECT_EQ(Result(Unpack(container, &otherB)), "ERROR: Security Mismatch (C)");
  EXPECT_FALSE(dir.Exists("out.dll"));
  EXPECT_EQ(Result(Unpack(container, &anySize)), "ok");
}

TEST_F(ContainerTest, AClaimedUnpackedLengthReservesNoMoreThanThePublishedSize) {
  // The container claims the largest module; the list publishes what it really holds.
  const std::string data = Compressed(module);
  const std::string claimsMost = HeaderFor(data, kMaxModuleSize) + "<p>" + Hex(data) + "</p>";
  const ModuleDigests right =
      DigestsOf(reinterpret_cast<const std::uint8_t*>(module.data()), static_cast<std::uint32_t>(module.size()));
  ModuleDigests shorter = right;
  shorter.size -= 1;
  ModuleDigests longer = right;
  longer.size += 1;
  ModuleDigests anySize = right;
  anySize.size = 0;
  struct Case {
    const char* what;
    std::string container;
    const ModuleDigests* expected;
    const char* result;
    std::size_t mostBytes;  // the most the unpack may hold at once
  } cases[] = {
      {"published size", claimsMost, &right, "ok", 1u << 20},
      {"published one byte shorter", claimsMost, &shorter, "ERROR: Size Mismatch", 1u << 20},
      {"published one byte longer", claimsMost, &longer, "ERROR: Size Mismatch", 1u << 20},
      // Longer than published and than the claim: what uncompress into the claimed length says.
      {"claim too small as well", HeaderFor(data, module.size() - 1) + "<p>" + Hex(data) + "</p>", &shorter,
       "ERROR: Failed to Uncompress", 1u << 20},
      {"no size published: the claim", claimsMost, &anySize, "ok", kMaxModuleSize},
  };
  for (const Case& c : cases) {
    platform.ResetPeakBytes();
    const std::size_t before = platform.LiveBytes();
    EXPECT_EQ(Result(Unpack(c.container, c.expected)), c.result) << c.what;
    EXPECT_LE(platform.PeakBytes() - before, c.mostBytes + (1u << 20)) << c.what;
    EXPECT_EQ(dir.Exists("out.dll"), std::string(c.result) == "ok") << c.what;
    if (dir.Exists("out.dll")) {
      EXPECT_TRUE(dir.Read("out.dll") == module) << c.what;
    }
    std::remove(dir.File("out.dll").c_str());
  }
}

TEST_F(ContainerTest, FilesThatCannotBeOpenedOrMemoryThatCannotBeHad) {
  EXPECT_EQ(Result(UnpackModule(platform, dir.File("missing.htm").c_str(), dir.File("out.dll").c_str(), nullptr)),
            "ERROR: Cannot open source file");
  dir.Write("in.htm", PackModule(module));
  EXPECT_EQ(
      Result(UnpackModule(platform, dir.File("in.htm").c_str(), dir.File("no/such/dir/out.dll").c_str(), nullptr)),
      "ERROR: Cannot open target file for writing");
  // Every block of an unpack can fail, zlib's own state and window among them (they come from the
  // client's allocator): each failure is the memory error, with nothing left allocated.
  const std::string container = PackModule(module);
  const std::size_t before = platform.AllocationCount();
  ASSERT_EQ(Result(Unpack(container)), "ok");
  const std::size_t blocks = platform.AllocationCount() - before;
  EXPECT_GE(blocks, 4u) << "the packed data, the module, the stream, and zlib's state";
  for (std::size_t successes = 0; successes < blocks; ++successes) {
    platform.FailAllocationAfter(successes);
    EXPECT_EQ(Result(Unpack(container)), "ERROR: Memory Allocation") << successes;
    platform.AllowAllocations();
    EXPECT_EQ(platform.LiveBlocks(), 0u) << successes;
  }
}

}  // namespace
}  // namespace qv
