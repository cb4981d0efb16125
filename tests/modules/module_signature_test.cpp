// Signed modules: with a publisher key in the client, a module loads only when its container
// carried a valid signature by that key over its kind, platform, version and bytes, and its file
// is checked against that signature again before every later load. The test modules record each
// load of their files, so a refused module is seen never to have run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modules/module_install.h"
#include "modules/module_signature.h"
#include "platform/signature_crypto.h"
#include "sim/module_pack.h"
#include "sim/module_signing.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"
#include "testing/agent_files.h"
#include "testing/client_harness.h"
#include "testing/server_messages.h"

namespace qv {
namespace {

using sim::ModuleRecordLine;
using sim::PackModule;
using sim::PublisherKeyPair;
using sim::SignContainer;
using sim::SimServer;
using testing::ClientHarness;
using testing::LoadCount;
using testing::TestAgentBytes;
using testing::TestClientBytes;

// Key pairs are made once: the publisher's and someone else's.
const PublisherKeyPair& Publisher() {
  static const PublisherKeyPair pair = [] {
    PublisherKeyPair p;
    EXPECT_TRUE(sim::GenerateKeyPair(&p));
    return p;
  }();
  return pair;
}
const PublisherKeyPair& Stranger() {
  static const PublisherKeyPair pair = [] {
    PublisherKeyPair p;
    EXPECT_TRUE(sim::GenerateKeyPair(&p));
    return p;
  }();
  return pair;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

const std::uint8_t* U8(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// One signature made by OpenSSL (`openssl dgst -sha256 -sign`, r || s taken from its DER), so
// that both builds' providers are seen to read the same bytes the same way.
TEST(SignatureCrypto, BothProvidersVerifyTheSameRawSignature) {
  const std::string point = Unhex(
      "61076e9b2704f226d67dcdadd9b78b0434d3dc919aa115adef7d2c8f08a1697d"
      "336471489696dbda919d59ebdab2855c05b898f33e7f1641ad0c7200e4ff1172");
  const std::string message = "sample";
  const std::string signature = Unhex(
      "37e133883b401a2398e991c9f106fd70a706887578cef21bdf954a59aeb5f14a"
      "362558b410708e1faf4319fd32dcffdf70b32f2f5f87ece38508773b4f97a213");
  EXPECT_TRUE(VerifyP256Signature(U8(point), U8(message), message.size(), U8(signature)));
  for (std::size_t flip : {std::size_t{0}, std::size_t{40}}) {
    std::string bad = signature;
    bad[flip] ^= 1;
    EXPECT_FALSE(VerifyP256Signature(U8(point), U8(message), message.size(), U8(bad))) << flip;
  }
  EXPECT_FALSE(VerifyP256Signature(U8(point), U8("samplf"), message.size(), U8(signature)));
  const std::string offCurve(64, '\x01');
  EXPECT_FALSE(VerifyP256Signature(U8(offCurve), U8(message), message.size(), U8(signature)));

  // And the publisher's side of this build signs what the client verifies.
  const std::string module = "module bytes";
  const std::string made = sim::SignModule(Publisher(), 'A', 9, module);
  ASSERT_EQ(made.size(), 64u);
  ModuleSignature s;
  std::memcpy(s.bytes, made.data(), 64);
  const PublisherKey key = ParsePublisherKey(sim::PublicKeyText(Publisher()).c_str());
  EXPECT_TRUE(ModuleSignatureValid(key, 'A', 9, s, U8(module), static_cast<std::uint32_t>(module.size())));
  EXPECT_FALSE(ModuleSignatureValid(key, 'A', 9, s, U8(module), static_cast<std::uint32_t>(module.size() - 1)));
}

TEST(SignatureText, KeyAndSignatureLineForms) {
  const std::string point(128, 'a');
  EXPECT_FALSE(ParsePublisherKey("").required);
  EXPECT_FALSE(ParsePublisherKey(nullptr).required);
  const PublisherKey good = ParsePublisherKey(("p256:" + point).c_str());
  EXPECT_TRUE(good.required);
  EXPECT_EQ(good.point[0], 0xAA);
  // A key text that does not parse still requires signatures: it verifies none.
  for (const std::string& bad :
       {"p256:" + point.substr(1), "P256:" + point, "p256:" + point + "0", "p256:" + point.substr(2) + "zz"}) {
    const PublisherKey k = ParsePublisherKey(bad.c_str());
    EXPECT_TRUE(k.required) << bad;
    EXPECT_EQ(k.point[0], 0) << bad;
  }

  ModuleSignature s;
  for (int i = 0; i < 64; ++i) s.bytes[i] = static_cast<std::uint8_t>(i * 3);
  const std::string line = FormatSignatureLine(s).c_str();
  EXPECT_EQ(line.size(), kSignatureLineLength);
  EXPECT_EQ(line.rfind("<!-- qvsig p256 00030609", 0), 0u);
  EXPECT_EQ(line.substr(line.size() - 4), " -->");

  struct Case {
    std::string text;
    SignatureTag tag;
  } cases[] = {
      {line, SignatureTag::kSignature},
      {line + "<p>S", SignatureTag::kSignature},
      {"<!-- a comment -->", SignatureTag::kNotTag},
      {"<p>", SignatureTag::kNotTag},
      {"<!-- qvsig", SignatureTag::kIncomplete},
      {line.substr(0, 60), SignatureTag::kIncomplete},
      {line.substr(0, line.size() - 1), SignatureTag::kIncomplete},
      {line.substr(0, 60) + "x" + line.substr(61), SignatureTag::kMalformed},
      {line.substr(0, line.size() - 4) + " ->>", SignatureTag::kMalformed},
      {line.substr(0, 40) + " -->", SignatureTag::kMalformed},
  };
  for (const Case& c : cases) {
    std::size_t length = 0;
    ModuleSignature read;
    EXPECT_EQ(ReadSignatureTag(c.text.data(), c.text.size(), &length, &read), c.tag) << c.text;
    if (c.tag == SignatureTag::kSignature) {
      EXPECT_EQ(length, kSignatureLineLength);
      EXPECT_EQ(std::memcmp(read.bytes, s.bytes, 64), 0);
    }
  }
}

class SignedInstallTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& records) {
    std::string list = "<p> S 2 QVMASTER1 24305 0\r\n";
    for (const std::string& r : records) list += r + "\r\n";
    h.dir.Write("qv/qvcl.db", list);
    testing::InstallTestAgent(h.dir);
    h.client.modules.publisherKey = ParsePublisherKey(sim::PublicKeyText(Publisher()).c_str());
    testing::JoinSettled(h, server);
  }
  void Send(const std::string& message) { testing::SendServerMessage(h, server, message); }
  void Hello(std::int32_t agent, std::int32_t client = 1034) { testing::SendHello(h, server, agent, client); }
  std::vector<std::string> Messages(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& m : server.received) {
      if (m.message.rfind(prefix, 0) == 0) found.push_back(m.message.substr(0, m.message.find('\0')));
    }
    return found;
  }
  int Agent() const { return h.client.modules.agentVersion; }

  ClientHarness h;
  SimServer server;
};

std::string Signed(const std::string& module, std::int32_t version, char kind = 'A',
                   const PublisherKeyPair& by = Publisher()) {
  return SignContainer(PackModule(module), by, kind, version, module);
}

TEST_F(SignedInstallTest, ASignedAgentIsDeliveredInstalledAndLoaded) {
  const std::string agent9 = TestAgentBytes(9);
  Start({ModuleRecordLine('A', 9, agent9)});
  const std::string container = Signed(agent9, 9);
  ASSERT_NE(container, PackModule(agent9));
  server.PublishContainer('A', 9, container);
  Hello(9);
  EXPECT_EQ(Messages("Ew"), (std::vector<std::string>{"Ew 9 0"}));
  for (const std::string& m : server.TakeOutbox()) Send(m);
  Hello(9);
  ASSERT_EQ(Agent(), 9);
  EXPECT_TRUE(h.dir.Read("qv/qvag.dll") == agent9);
  EXPECT_EQ(h.dir.Read("qv/dll/wa000009.sig").substr(0, 16), "<!-- qvsig p256 ") << "kept beside the module";
  Hello(9);
  EXPECT_TRUE(server.Authorized());

  // Reloads check the file again: the same signed module loads, a file without it does not.
  Send("N78");
  Send("N5 two words");
  EXPECT_NE(h.Context()->agentModule, nullptr) << "reloaded: the signed module";
  Send("N78");
  h.client.modules.installedSignature.bytes[10] ^= 1;  // what was verified no longer matches the file
  std::remove(h.dir.File("qv/qvag.dll.loaded").c_str());
  Send("N5 again");
  EXPECT_EQ(h.Context()->agentModule, nullptr);
  EXPECT_EQ(LoadCount(h.dir, "qv/qvag.dll"), 0);
}

TEST_F(SignedInstallTest, ContainersWithoutAValidSignatureAreRefusedAndNeverLoaded) {
  const std::string agent9 = TestAgentBytes(9);
  const std::string changed = TestAgentBytes(19);  // published, but the signature is agent9's
  Start({ModuleRecordLine('A', 9, agent9), ModuleRecordLine('A', 19, changed)});
  const std::string line = sim::SignatureLineOf(sim::SignModule(Publisher(), 'A', 9, agent9));
  const std::string plain = PackModule(agent9);
  const std::size_t header = plain.find("<p>");
  const std::size_t end = plain.find("</body>");

  struct Case {
    const char* what;
    std::int32_t version;
    std::string container;
  } cases[] = {
      {"unsigned", 9, plain},
      {"signed by another key", 9, Signed(agent9, 9, 'A', Stranger())},
      {"signed for another version", 9, Signed(agent9, 10)},
      {"signed for another kind", 9, Signed(agent9, 9, 'C')},
      {"signature line cut", 9,
       plain.substr(0, header) + line.substr(0, line.size() - 20) + "\r\n" + plain.substr(header)},
      {"signature moved after the data", 9, plain.substr(0, end) + line + "\r\n" + plain.substr(end)},
      {"signature doubled", 9, SignContainer(Signed(agent9, 9), Publisher(), 'A', 9, agent9)},
      {"signature before and after the data", 9,
       plain.substr(0, header) + line + "\r\n" + plain.substr(header, end - header) + line + plain.substr(end)},
      {"module changed after signing", 19,
       plain.substr(0, header) + line + "\r\n" + PackModule(changed).substr(header)},
  };
  const int playerAgentLoads = LoadCount(h.dir, "qv/qvag.dll");
  for (const Case& c : cases) {
    char file[32];
    std::snprintf(file, sizeof file, "qv/htm/wa%06d.htm", c.version);
    char module[32];
    std::snprintf(module, sizeof module, "qv/dll/wa%06d.dll", c.version);
    h.dir.Write(file, c.container);
    server.received.clear();
    Hello(c.version);
    EXPECT_EQ(Messages("Ew"), (std::vector<std::string>{"Ew " + std::to_string(c.version) + " 0"}))
        << c.what << ": asked for again, as a container whose digests differ";
    EXPECT_EQ(h.Context()->agentModule, nullptr) << c.what;
    EXPECT_FALSE(h.dir.Exists(module)) << c.what;
    EXPECT_EQ(LoadCount(h.dir, module), 0) << c.what;
    EXPECT_EQ(LoadCount(h.dir, "qv/qvag.dll"), playerAgentLoads) << c.what;
    EXPECT_FALSE(h.dir.Exists("qv/qvag.dll")) << c.what;
    EXPECT_EQ(UnpackModule(h.client.platform, h.dir.File(file).c_str(), h.dir.File("qv/x.dll").c_str(), nullptr),
              nullptr)
        << c.what << ": a client without a key takes the same container";
    std::remove(h.dir.File(file).c_str());
  }
}

TEST_F(SignedInstallTest, AModuleFileInDllLoadsOnlyWithTheSignatureKeptBesideIt) {
  const std::string agent9 = TestAgentBytes(9);
  Start({ModuleRecordLine('A', 9, agent9)});
  // The published module in dll\, but never unpacked from a signed container here.
  h.dir.Write("qv/dll/wa000009.dll", agent9);
  Hello(9);
  EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000009.dll"), 0) << "not even asked its version";
  EXPECT_EQ(Messages("Ew"), (std::vector<std::string>{"Ew 9 0"}));
  // With a signature of another version beside it, the same.
  h.dir.Write("qv/dll/wa000009.dll", agent9);
  h.dir.Write("qv/dll/wa000009.sig", sim::SignatureLineOf(sim::SignModule(Publisher(), 'A', 8, agent9)) + "\r\n");
  server.received.clear();
  Hello(9);
  EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000009.dll"), 0);
  EXPECT_EQ(Messages("Ew"), (std::vector<std::string>{"Ew 9 0"}));
  // Its own signature: installed from the file at once.
  h.dir.Write("qv/dll/wa000009.dll", agent9);
  h.dir.Write("qv/dll/wa000009.sig", sim::SignatureLineOf(sim::SignModule(Publisher(), 'A', 9, agent9)) + "\r\n");
  Hello(9);
  EXPECT_EQ(Agent(), 9);
}

TEST_F(SignedInstallTest, AClientModuleIsHandedToTheGameOnlyWhenSigned) {
  const std::string client1035 = TestClientBytes(1035);
  Start({ModuleRecordLine('C', 1035, client1035)});
  h.dir.Write("qv/htm/wc001035.htm", Signed(client1035, 1035, 'A'));  // signed as an agent
  EXPECT_EQ(InstallClient(h.client, h.Context(), 1035, false), 0);
  EXPECT_EQ(h.Context()->newClientPending, 0);
  EXPECT_FALSE(h.dir.Exists("qv/qvclnew.dll"));
  h.dir.Write("qv/htm/wc001035.htm", Signed(client1035, 1035, 'C'));
  EXPECT_EQ(InstallClient(h.client, h.Context(), 1035, false), 0);
  EXPECT_EQ(h.Context()->newClientPending, 1);
  EXPECT_TRUE(h.dir.Read("qv/qvclnew.dll") == client1035);
}

TEST_F(SignedInstallTest, TheSignatureIsCheckedInStepsWithinTheFrameBudget) {
  // A module of some MiB (the agent with a tail): its SHA-256 takes many steps.
  const std::string big = TestAgentBytes(9) + std::string(3 << 20, '\x5a');
  Start({ModuleRecordLine('A', 9, big)});
  h.dir.Write("qv/htm/wa000009.htm", Signed(big, 9));
  h.platform.SetMicrosecondsStep(600);  // one step per frame
  Hello(9);
  int frames = 0;
  while (Agent() != 9 && frames < 5000) {
    h.Frame(16);
    ++frames;
  }
  EXPECT_EQ(Agent(), 9);
  // Two passes over the module's bytes (the unpacked module, then the file in dll\ and qvag.dll)
  // at 64 KiB a step each: the hashing alone is far more than a handful of frames.
  EXPECT_GT(frames, 3 * (3 << 20) / 65536);
}

// The forged-list attack of someone who knows the MasterNonce: a master list publishing the
// attacker's module, scrambled with the client's real nonce, then the attacker's container
// through the server. The list goes in; the module never loads.
TEST_F(SignedInstallTest, AForgedListWithTheRealNonceStillLoadsNothing) {
  Start({});
  const std::string evil = TestAgentBytes(99);
  sim::SimMaster attacker;
  ASSERT_TRUE(h.AskMasters());  // a master request goes out: the attacker on the path answers it
  attacker.SetNonce(h.client.masters.nonce.c_str());
  const std::string list = sim::SimMaster::MasterLine(2, "QVMASTER1", 24305, 0) + "\r\n" +
                           sim::SimMaster::ModuleRecordLine('A', 'W', 99, evil) + "\r\n";
  const std::string packet = attacker.ListPacket(list);
  h.Packet(std::vector<std::uint8_t>(packet.begin(), packet.end()));
  h.RunFor(200);
  ASSERT_NE(FindModuleRecord(h.client.masters.list, 'A', 'W', 99), nullptr) << "the forged record is held";

  for (const std::string& container : {PackModule(evil), Signed(evil, 99, 'A', Stranger())}) {
    server.PublishContainer('A', 99, container);
    Hello(99);
    for (const std::string& m : server.TakeOutbox()) Send(m);
    Hello(99);
    EXPECT_EQ(h.Context()->agentModule, nullptr);
    EXPECT_NE(Agent(), 99);
    EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000099.dll"), 0);
    EXPECT_FALSE(h.dir.Exists("qv/qvag.dll"));
    EXPECT_FALSE(h.dir.Exists("qv/dll/wa000099.dll"));
  }
}

}  // namespace
}  // namespace qv
