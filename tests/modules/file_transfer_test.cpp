// File transfers from the server through the client's entry points: 'G' opens a transfer, 'H'
// chunks fill it in order, resend requests ask for what is missing, and the finished file lands
// in the client's htm folder when its digest matches (crptfile.dat when not).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using sim::SimServer;
using testing::ClientHarness;

std::string FileBytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned x = seed;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    h.Join();
    h.RunFor(200);
    h.game.ClearRecords();
  }
  // Each message as a plain packet, with a frame run after it so that it is handled in order.
  void Deliver(const std::vector<std::string>& messages) {
    for (const std::string& m : messages) {
      h.ServerMessage(m);
      h.RunFor(130);
    }
  }
  // Resend requests the client sent, in order, with their NUL.
  std::vector<std::string> Requests() const {
    std::vector<std::string> found;
    for (const std::string& m : h.SentMessages()) {
      if (m.rfind("OUPD", 0) == 0) found.push_back(m);
    }
    return found;
  }
  static std::string Nul(const std::string& text) { return text + '\0'; }

  ClientHarness h;
};

TEST_F(TransferTest, ChunksInOrderStoreTheFileWhenItsDigestMatches) {
  const std::string bytes = FileBytes(2500);
  for (bool lowerCase : {false, true}) {
    std::string g = SimServer::AnnounceMessage("wa000123.htm", bytes);
    if (lowerCase) {
      for (std::size_t i = g.find(' ') + 1; i < g.rfind(' '); ++i)
        g[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(g[i])));
    }
    Deliver({g, SimServer::ChunkMessage(0, bytes), SimServer::ChunkMessage(1, bytes)});
    EXPECT_FALSE(h.dir.Exists("qv/htm/wa000123.htm")) << "not complete before the last chunk";
    EXPECT_EQ(h.client.transfer.lastChunk, 1);
    Deliver({SimServer::ChunkMessage(2, bytes)});  // 452 bytes
    EXPECT_TRUE(h.dir.Read("qv/htm/wa000123.htm") == bytes) << "lower case digest: " << lowerCase;
    EXPECT_TRUE(h.client.transfer.target.Empty());
    EXPECT_EQ(h.client.transfer.buffer, nullptr);
    EXPECT_TRUE(Requests().empty());
    std::remove(h.dir.File("qv/htm/wa000123.htm").c_str());
  }
}

TEST_F(TransferTest, ChunksSentAgainWithOtherBytesCountAsTheyLastArrived) {
  // The digest is taken as chunks arrive; chunks that replace bytes already taken start it over.
  const std::string bytes = FileBytes(5000, 11);
  const std::string wrong = FileBytes(5000, 12);
  Deliver({SimServer::AnnounceMessage("wa000044.htm", bytes), SimServer::ChunkMessage(0, wrong),
           SimServer::ChunkMessage(1, wrong), SimServer::ChunkMessage(0, bytes), SimServer::ChunkMessage(1, bytes),
           SimServer::ChunkMessage(2, bytes), SimServer::ChunkMessage(2, wrong), SimServer::ChunkMessage(2, bytes),
           SimServer::ChunkMessage(3, bytes), SimServer::ChunkMessage(4, bytes)});
  EXPECT_TRUE(h.dir.Read("qv/htm/wa000044.htm") == bytes);
  EXPECT_FALSE(h.game.Printed("Corrupted File Received: htm\\wa000044.htm"));
}

TEST_F(TransferTest, ALongLastChunkIsCutAndUpperCaseHtmIsAccepted) {
  const std::string bytes = FileBytes(1030);
  Deliver({SimServer::AnnounceMessage("wc001035.HTM", bytes), SimServer::ChunkMessage(0, bytes),
           std::string("H\0\1", 3).append(bytes.substr(1024)).append("extra bytes past the end")});
  EXPECT_TRUE(h.dir.Read("qv/htm/wc001035.HTM") == bytes);
}

TEST_F(TransferTest, AGapAsksForTheFirstMissingChunkAtMostEveryThreeSeconds) {
  const std::string bytes = FileBytes(5000);
  Deliver({SimServer::AnnounceMessage("wa000009.htm", bytes), SimServer::ChunkMessage(0, bytes),
           SimServer::ChunkMessage(2, bytes), SimServer::ChunkMessage(3, bytes)});
  EXPECT_EQ(Requests(), (std::vector<std::string>{Nul("OUPDA1")}));
  EXPECT_EQ(h.client.transfer.lastChunk, 0);
  h.platform.AdvanceTick(3001);
  Deliver({SimServer::ChunkMessage(4, bytes)});
  EXPECT_EQ(Requests(), (std::vector<std::string>{Nul("OUPDA1"), Nul("OUPDA1")}));

  // A restart from chunk 0 after chunk 2 sets lastChunk back: chunk 3 is then a gap.
  Deliver({SimServer::ChunkMessage(1, bytes), SimServer::ChunkMessage(2, bytes), SimServer::ChunkMessage(0, bytes)});
  EXPECT_EQ(h.client.transfer.lastChunk, 0);
  h.platform.AdvanceTick(3001);
  Deliver({SimServer::ChunkMessage(3, bytes)});
  EXPECT_EQ(Requests().back(), Nul("OUPDA1"));
  Deliver({SimServer::ChunkMessage(1, bytes), SimServer::ChunkMessage(2, bytes), SimServer::ChunkMessage(3, bytes),
           SimServer::ChunkMessage(4, bytes)});
  EXPECT_TRUE(h.dir.Read("qv/htm/wa000009.htm") == bytes);
}

// The process's first resend request goes whatever the tick count: also in the seconds after it
// has passed 2^32 (or in a game's first seconds), when it is still close to 0, the "never" of the
// last request. Held back, the transfer would wait for a chunk that no one sends again.
TEST_F(TransferTest, TheFirstGapIsAskedForAlsoJustAfterTheTickCountWrapped) {
  const std::string bytes = FileBytes(5000);
  h.platform.SetTick(0xFFFFFF00u);
  h.RunFor(400);  // the tick count has passed 2^32 and stands near 150
  ASSERT_LT(h.platform.TickCount(), 3000u);
  Deliver({SimServer::AnnounceMessage("wa000009.htm", bytes), SimServer::ChunkMessage(0, bytes),
           SimServer::ChunkMessage(2, bytes)});
  EXPECT_EQ(Requests(), (std::vector<std::string>{Nul("OUPDA1")}));
  Deliver({SimServer::ChunkMessage(1, bytes), SimServer::ChunkMessage(2, bytes), SimServer::ChunkMessage(3, bytes),
           SimServer::ChunkMessage(4, bytes)});
  EXPECT_TRUE(h.dir.Read("qv/htm/wa000009.htm") == bytes);
}

TEST_F(TransferTest, TheServerAnswersResendRequestsUntilTheFileIsWhole) {
  // The reference server sends the file with chunks lost and repeated; every resend request it
  // receives queues the rest again, until the client has the whole file.
  SimServer server;
  server.Attach(h.game);
  server.SetPacketKey(h.client.link.packetKey);
  const std::string bytes = FileBytes(9000, 7);
  server.SendFile("wc001040.htm", bytes);
  std::vector<std::string> first = server.TakeOutbox();
  first.erase(first.begin() + 3);             // chunk 2 lost
  first.insert(first.begin() + 2, first[1]);  // chunk 0 twice
  for (int round = 0; round < 6 && !h.dir.Exists("qv/htm/wc001040.htm"); ++round) {
    Deliver(round == 0 ? first : server.TakeOutbox());
    h.platform.AdvanceTick(3001);
  }
  EXPECT_TRUE(h.dir.Read("qv/htm/wc001040.htm") == bytes);
  ASSERT_FALSE(server.resendRequests.empty());
  EXPECT_EQ(server.resendRequests.front(), "OUPDC2");
}

TEST_F(TransferTest, ADigestMismatchGoesToTheQuarantineFile) {
  const std::string bytes = FileBytes(100);
  std::string g = SimServer::AnnounceMessage("wa000005.htm", bytes);
  g[g.find(' ') + 1] = g[g.find(' ') + 1] == '0' ? '1' : '0';
  h.dir.Write("qv/crptfile.dat", "older quarantine");
  Deliver({g, SimServer::ChunkMessage(0, bytes)});
  EXPECT_TRUE(h.game.Printed("Corrupted File Received: htm\\wa000005.htm"));
  EXPECT_TRUE(h.dir.Read("qv/crptfile.dat") == bytes);
  EXPECT_FALSE(h.dir.Exists("qv/htm/wa000005.htm"));
}

TEST_F(TransferTest, BadAnnouncementsOpenNothing) {
  const std::string digest(32, 'A');
  const std::string good = std::string("G100 ").append(digest).append(" wa000001.htm");
  const char* const bad[] = {
      "G100 AAAA wa000001.htm",                 // digest not 32 digits
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // no name
      "G0 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa000001.htm",
      "Gx AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa000001.htm",
      "G16777217 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa000001.htm",  // beyond the bound
      "G4294967295 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa000001.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa000001.dll",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA ..\\qvcl.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA ../qvcl.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA C:qvcl.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA con.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA NUL.x.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA com1.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA a|b.htm",
      // Only module containers of this platform: nothing else from a server is read back.
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA console.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA qvsslog.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA ws000001.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA la000001.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa00001.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa0000001.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa00000x.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa000001.htm.",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA wa000001.htm:s",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA WA0000~1.HTM",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA COM\xB9.htm",
      "G100 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA xwa000001.htm",
  };
  for (const char* g : bad) {
    Deliver({good});
    ASSERT_FALSE(h.client.transfer.target.Empty());
    const std::size_t before = h.platform.AllocationCount();
    Deliver({g});
    EXPECT_TRUE(h.client.transfer.target.Empty()) << g;
    EXPECT_EQ(h.client.transfer.buffer, nullptr) << g << ": the open transfer is gone all the same";
    EXPECT_LE(h.platform.AllocationCount(), before + 2) << g << ": only the packet's own copies";
  }
  for (const char* name : {"wa000001.htm", "wc001035.htm", "WA999999.HTM", "Wc000000.Htm"})
    EXPECT_TRUE(IsSafeTransferName(name)) << name;
}

TEST_F(TransferTest, ChunksWithoutATransferAskOnceForARestart) {
  // No transfer was ever opened: the kind letter is NUL, so the request ends after "UPD".
  Deliver({SimServer::ChunkMessage(0, "abc"), SimServer::ChunkMessage(1, "abc")});
  EXPECT_EQ(Requests(), (std::vector<std::string>{Nul("OUPD")}));
  h.platform.AdvanceTick(3001);
  Deliver({SimServer::ChunkMessage(0, "abc")});
  EXPECT_EQ(Requests().size(), 1u) << "nothing more while no transfer is open";
}

TEST_F(TransferTest, AFailedAllocationAnswersChunksWithRestartRequests) {
  const std::string bytes = FileBytes(3000);
  const std::string g = SimServer::AnnounceMessage("wa000077.htm", bytes);
  h.ServerMessage(g);
  h.platform.FailAllocationAfter(0);  // the packet was copied when queued; the transfer's buffer fails
  h.RunFor(130);
  h.platform.AllowAllocations();
  ASSERT_EQ(h.client.transfer.buffer, nullptr);
  ASSERT_FALSE(h.client.transfer.target.Empty());
  Deliver({SimServer::ChunkMessage(0, bytes), SimServer::ChunkMessage(1, bytes)});
  h.platform.AdvanceTick(3001);
  Deliver({SimServer::ChunkMessage(1, bytes)});
  EXPECT_EQ(Requests(), (std::vector<std::string>{Nul("OUPDA-1"), Nul("OUPDA-1")}));
  // The server starts over; now the buffer can be had.
  Deliver({g, SimServer::ChunkMessage(0, bytes), SimServer::ChunkMessage(1, bytes), SimServer::ChunkMessage(2, bytes)});
  EXPECT_TRUE(h.dir.Read("qv/htm/wa000077.htm") == bytes);
}

TEST_F(TransferTest, ChunkNumbersWithTheTopBitAndShortChunksAreIgnored) {
  const std::string bytes = FileBytes(10);
  Deliver({SimServer::AnnounceMessage("wa000002.htm", bytes), std::string("H\x80\x00", 3).append(bytes), "H"});
  EXPECT_EQ(h.client.transfer.lastChunk, -1);
  EXPECT_TRUE(Requests().empty());
  Deliver({SimServer::ChunkMessage(0, bytes)});
  EXPECT_TRUE(h.dir.Read("qv/htm/wa000002.htm") == bytes);
}

#if !defined(_WIN32)
// Pages of [block, block + size) that are in memory.
std::size_t ResidentPages(const void* block, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block) + size;
  std::vector<unsigned char> resident((end - begin + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return resident.size();
  std::size_t n = 0;
  for (unsigned char r : resident) n += r & 1;
  return n;
}

TEST_F(TransferTest, TheLargestAnnouncementTouchesOnlyWhatItsChunksFill) {
  // A block this large comes straight from the system, its pages untouched until written (the
  // fixed threshold keeps the C library from serving it out of memory it has used before).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const std::uint32_t size = 16u * 1024 * 1024;
  const std::string head = FileBytes(4096, 7);
  const std::string digest(32, '0');
  Deliver({"G" + std::to_string(size) + " " + digest + " wa000077.htm"});
  ASSERT_NE(h.client.transfer.buffer, nullptr);
  const std::size_t pages = size / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_LT(ResidentPages(h.client.transfer.buffer, size), pages / 4) << "the announcement zeroed the whole file";
  Deliver({SimServer::ChunkMessage(0, head), SimServer::ChunkMessage(1, head), SimServer::ChunkMessage(2, head)});
  EXPECT_EQ(h.client.transfer.written, 3u * 1024);
  EXPECT_LT(ResidentPages(h.client.transfer.buffer, size), pages / 4);
}
#endif

TEST_F(TransferTest, BytesThatChunksSkipAreZeros) {
  // A short chunk 0 and an empty chunk 1 leave holes that the file holds as zeros.
  std::string bytes = FileBytes(3500, 5);
  for (std::size_t i = 10; i < 2048; ++i) bytes[i] = '\0';
  Deliver({SimServer::AnnounceMessage("wa000078.htm", bytes), std::string("H\0\0", 3).append(bytes.substr(0, 10)),
           std::string("H\0\1", 3), SimServer::ChunkMessage(2, bytes), SimServer::ChunkMessage(3, bytes)});
  EXPECT_FALSE(h.game.Printed("Corrupted File Received: htm\\wa000078.htm"));
  EXPECT_TRUE(h.dir.Read("qv/htm/wa000078.htm") == bytes);

  // Chunks past the end after empty ones end the file with zeros as well.
  std::string tail = FileBytes(2100, 6);
  for (std::size_t i = 1024; i < tail.size(); ++i) tail[i] = '\0';
  Deliver({SimServer::AnnounceMessage("wa000079.htm", tail), SimServer::ChunkMessage(0, tail), std::string("H\0\1", 3),
           std::string("H\0\2", 3), std::string("H\0\3", 3)});
  EXPECT_TRUE(h.dir.Read("qv/htm/wa000079.htm") == tail);
}

}  // namespace
}  // namespace qv
