// The statistics of one device: a known session counted and its XML parsed
// back with a real XML parser, and the name-list rules of Retrieve, Reset
// and Update, on the in-memory store.
#include <expat.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Opos_h.h"
#include "common/testing/MemoryStatisticsStore.h"
#include "service/DeviceStatistics.h"

namespace ql {
namespace {

// The parsed document: elements with their attributes, text and children.
struct Node {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;

  std::vector<const Node*> All(const std::string& child) const {
    std::vector<const Node*> out;
    for (const auto& c : children)
      if (c->name == child) out.push_back(c.get());
    return out;
  }
  const Node* One(const std::string& child) const {
    auto all = All(child);
    return all.size() == 1 ? all[0] : nullptr;
  }
  std::string Text(const std::string& child) const {
    const Node* n = One(child);
    return n ? n->text : "<missing " + child + ">";
  }
  std::vector<std::string> ChildNames() const {
    std::vector<std::string> out;
    for (const auto& c : children) out.push_back(c->name);
    return out;
  }
};

// Parses with expat; null (and a failed expectation) when not well formed.
std::unique_ptr<Node> ParseXml(const std::string& xml) {
  struct State {
    std::unique_ptr<Node> root;
    std::vector<Node*> open;
  } state;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  // Each element opened is attached under the innermost element still open, or becomes the root if
  // none is open, and is pushed onto the open stack. The end handler pops that stack. Captureless
  // lambdas are used because the expat C API takes plain function pointers.
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* s = static_cast<State*>(data);
        auto node = std::make_unique<Node>();
        node->name = name;
        // Expat passes the attributes as one null-terminated array of alternating name and value,
        // so the loop steps by two.
        for (int i = 0; attrs[i]; i += 2) node->attributes[attrs[i]] = attrs[i + 1];
        Node* raw = node.get();
        if (s->open.empty())
          s->root = std::move(node);
        else
          s->open.back()->children.push_back(std::move(node));
        // The raw pointer stays valid after the move, because the Node stays in place on the heap
        // and only its owning pointer changes.
        s->open.push_back(raw);
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  // Expat may split one element's text across several calls, so each chunk is appended. Whitespace
  // between child elements also ends up in the parent's text.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int len) {
    auto* s = static_cast<State*>(data);
    if (!s->open.empty()) s->open.back()->text.append(text, static_cast<std::size_t>(len));
  });
  // The whole document is passed in one call with the final flag set, so any unclosed element is
  // reported here as an error.
  bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  // On failure the message shows expat's reason, the line and the whole document, so a malformed
  // document can be seen in the output.
  EXPECT_TRUE(ok) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                  << XML_GetCurrentLineNumber(parser) << "\n"
                  << xml;
  // The parser is freed on both paths before returning, and the tree in state owns every node.
  XML_ParserFree(parser);
  if (!ok) return nullptr;
  return std::move(state.root);
}

// Name to value of the <Parameter> or <ManufacturerSpecific> entries.
std::vector<std::pair<std::string, std::string>> Entries(const Node& event,
                                                         const std::string& kind) {
  std::vector<std::pair<std::string, std::string>> out;
  // Missing Name or Value children give the "<missing ...>" placeholder from Text, so the pair
  // comparison fails with a readable value.
  for (const Node* p : event.All(kind)) out.emplace_back(p->Text("Name"), p->Text("Value"));
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Members are built in declaration order, so shared_ and notices_ must stay above stats_, which
// uses both as it is constructed.
class DeviceStatisticsTest : public ::testing::Test {
 protected:
  // The data that survives between store instances. Any MemoryStatisticsStore built over the same
  // Shared sees the same record, commit count and failure switches.
  std::shared_ptr<MemoryStatisticsStore::Shared> shared_ =
      std::make_shared<MemoryStatisticsStore::Shared>();
  std::vector<std::string> notices_;
  DeviceStatistics stats_{std::make_unique<MemoryStatisticsStore>(shared_),
                          [this](const std::string& s) { notices_.push_back(s); }};

  // The model name holds <, & and > so that escaping in the produced XML is checked when it is
  // parsed back.
  StatisticsEquipment Equipment() {
    StatisticsEquipment e;
    e.manufacturerName = "Quarlon";
    e.modelName = "QL-15 <ECR & OPOS>";
    e.serialNumber = "SN42";
    e.firmwareRevision = "2.1";
    return e;
  }
  // The call must return OPOS_SUCCESS. The result is null when the produced XML is not well
  // formed.
  std::unique_ptr<Node> Retrieve(const std::string& names) {
    std::string xml;
    EXPECT_EQ(stats_.Retrieve(names, Equipment(), &xml), OPOS_SUCCESS);
    return ParseXml(xml);
  }
  // A session: 7 good reads, one of each failure, 2 h 30 min open, of which
  // 90 min 59 s enabled.
  void CountSession() {
    for (int i = 0; i < 7; ++i) stats_.Count(StatCounter::GoodWeightRead);
    stats_.Count(StatCounter::CommunicationError, 2);
    stats_.Count(StatCounter::ReadTimeout);
    stats_.Count(StatCounter::ReadBadReply);
    stats_.Count(StatCounter::ReadScaleError);
    stats_.Count(StatCounter::ReadOffline);
    // 150 × 60000 ms = 9,000,000 ms, which is 2.5 h. The expected HoursPoweredCount of "2" shows
    // that partial hours are dropped.
    stats_.AddPoweredTime(150 * 60000);
    // 90 × 60000 + 59000 = 5,459,000 ms. MinutesEnabledCount is expected as "90", so the 59 s are
    // dropped.
    stats_.AddEnabledTime(90 * 60000 + 59000);
  }
};

TEST_F(DeviceStatisticsTest, KnownSessionParsesBackWithEveryElementInPlace) {
  CountSession();
  auto root = Retrieve("");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "UPOSStat");
  EXPECT_EQ(root->attributes["version"], "1.8.0");
  EXPECT_EQ(root->attributes["xmlns"], "http://www.nrf-arts.org/IXRetail/namespace/");
  // Exactly these two children, in this order: Event before Equipment.
  EXPECT_EQ(root->ChildNames(), (std::vector<std::string>{"Event", "Equipment"}));

  const Node* event = root->One("Event");
  ASSERT_TRUE(event);
  // Unified POS entries come out in this fixed order, not in the order in which they were counted.
  EXPECT_EQ(Entries(*event, "Parameter"), (Pairs{{"HoursPoweredCount", "2"},
                                                 {"CommunicationErrorCount", "2"},
                                                 {"GoodWeightReadCount", "7"}}));
  EXPECT_EQ(Entries(*event, "ManufacturerSpecific"), (Pairs{{"ReadTimeoutCount", "1"},
                                                            {"ReadBadReplyCount", "1"},
                                                            {"ReadScaleErrorCount", "1"},
                                                            {"ReadOfflineCount", "1"},
                                                            {"MinutesEnabledCount", "90"}}));

  const Node* eq = root->One("Equipment");
  ASSERT_TRUE(eq);
  EXPECT_EQ(eq->ChildNames(),
            (std::vector<std::string>{"UnifiedPOSVersion", "DeviceCategory", "ManufacturerName",
                                      "ModelName", "SerialNumber", "FirmwareRevision", "Interface",
                                      "InstallationDate"}));
  EXPECT_EQ(eq->Text("UnifiedPOSVersion"), "1.8");
  EXPECT_EQ(eq->One("DeviceCategory")->attributes.at("UPOS"), "Scale");
  EXPECT_EQ(eq->Text("ManufacturerName"), "Quarlon");
  EXPECT_EQ(eq->Text("ModelName"), "QL-15 <ECR & OPOS>");  // escaped, read back whole
  EXPECT_EQ(eq->Text("Interface"), "RS232");
  // The day the store first saw the device.
  EXPECT_EQ(eq->Text("InstallationDate"), "2026-01-02");
  // A normal retrieve with a healthy store produces no notices.
  EXPECT_TRUE(notices_.empty());
}

// Total is read as the store's committed value plus the instance's own uncommitted counts. The
// other instance sees 7 committed plus its own 3 for 10, while stats_ sees 7 until the other
// flushes.
TEST_F(DeviceStatisticsTest, SecondInstanceOnTheSameStoreSeesTheFirstOnesCounts) {
  CountSession();
  ASSERT_TRUE(stats_.Flush());
  DeviceStatistics other(std::make_unique<MemoryStatisticsStore>(shared_));
  other.Count(StatCounter::GoodWeightRead, 3);
  EXPECT_EQ(other.Total("GoodWeightReadCount"), 10u);
  EXPECT_EQ(stats_.Total("GoodWeightReadCount"), 7u);  // not yet flushed by the other
  ASSERT_TRUE(other.Flush());
  EXPECT_EQ(stats_.Total("GoodWeightReadCount"), 10u);
}

// failNext makes the next commit fail. The notice carries the store's reason, and the 5 pending
// counts survive for the retry, which commits them.
TEST_F(DeviceStatisticsTest, FailedCommitKeepsCountsForTheNextFlushAndSaysWhy) {
  stats_.Count(StatCounter::GoodWeightRead, 5);
  shared_->failNext = 1;
  EXPECT_FALSE(stats_.Flush());
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("test failure"), std::string::npos);
  EXPECT_TRUE(stats_.Flush());
  EXPECT_EQ(shared_->record.counters["GoodWeightReadCount"], 5u);
}

// A flush with nothing pending succeeds without writing to the store at all.
TEST_F(DeviceStatisticsTest, NothingCountedCommitsNothing) {
  EXPECT_TRUE(stats_.Flush());
  EXPECT_EQ(shared_->commits, 0);
}

// recoverNext makes the store report that it recovered. Retrieve still answers with a document,
// and the reason is passed on as one notice.
TEST_F(DeviceStatisticsTest, RecoveredStoreIsTracedAndStillAnswered) {
  shared_->recoverNext = "current copy damaged (check mismatch)";
  auto root = Retrieve("GoodWeightReadCount");
  ASSERT_TRUE(root);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("check mismatch"), std::string::npos);
}

// ---------------------------------------------------------------- Retrieve

struct RetrieveCase {
  // Becomes the instance name through the generator lambda, so it may hold only letters, digits
  // and underscores.
  const char* label;
  const char* names;
  std::vector<std::string> parameters;    // <Parameter> names, in order
  std::vector<std::string> manufacturer;  // <ManufacturerSpecific> names
};

class RetrieveNames : public DeviceStatisticsTest,
                      public ::testing::WithParamInterface<RetrieveCase> {};

// Only names are compared here, and values are ignored. Order matters inside each group.
TEST_P(RetrieveNames, SelectsTheRightEntries) {
  const RetrieveCase& c = GetParam();
  auto root = Retrieve(c.names);
  ASSERT_TRUE(root);
  const Node* event = root->One("Event");
  ASSERT_TRUE(event);
  std::vector<std::string> params, manuf;
  for (const auto& [name, value] : Entries(*event, "Parameter")) params.push_back(name);
  for (const auto& [name, value] : Entries(*event, "ManufacturerSpecific")) manuf.push_back(name);
  EXPECT_EQ(params, c.parameters);
  EXPECT_EQ(manuf, c.manufacturer);
  EXPECT_TRUE(root->One("Equipment"));  // always there
}

// The Unified POS names, in the order in which the produced document lists them.
const std::vector<std::string> kUpos = {"HoursPoweredCount", "CommunicationErrorCount",
                                        "GoodWeightReadCount"};
const std::vector<std::string> kManuf = {"ReadTimeoutCount", "ReadBadReplyCount",
                                         "ReadScaleErrorCount", "ReadOfflineCount",
                                         "MinutesEnabledCount"};

// U_ and M_ select whole groups. Spaces after commas are ignored. A lower-case name comes back in
// its canonical spelling. A name that is asked for both by prefix and by itself appears once. An
// unknown name is answered as a Parameter. An Equipment field name adds no Event entry.
INSTANTIATE_TEST_SUITE_P(
    Table, RetrieveNames,
    ::testing::Values(RetrieveCase{"Empty_All", "", kUpos, kManuf},
                      RetrieveCase{"UPrefix_UnifiedPosOnly", "U_", kUpos, {}},
                      RetrieveCase{"MPrefix_ManufacturerOnly", "M_", {}, kManuf},
                      RetrieveCase{"Named_InAskedOrder",
                                   "GoodWeightReadCount, ReadTimeoutCount,HoursPoweredCount",
                                   {"GoodWeightReadCount", "HoursPoweredCount"},
                                   {"ReadTimeoutCount"}},
                      RetrieveCase{
                          "NameCase_Ignored", "goodweightreadcount", {"GoodWeightReadCount"}, {}},
                      RetrieveCase{"Repeated_Once", "U_,GoodWeightReadCount", kUpos, {}},
                      RetrieveCase{"Unknown_EmptyValue", "NoSuchCount", {"NoSuchCount"}, {}},
                      RetrieveCase{"EquipmentName_OnlyInEquipment", "ModelName", {}, {}}),
    [](const auto& p) { return std::string(p.param.label); });

// An unknown name containing markup characters and quotes must round-trip through the XML escaped,
// with an empty value.
TEST_F(DeviceStatisticsTest, UnknownNameIsEscapedAndAnsweredWithAnEmptyValue) {
  auto root = Retrieve("<x>&\"y\"");
  ASSERT_TRUE(root);
  EXPECT_EQ(Entries(*root->One("Event"), "Parameter"), (Pairs{{"<x>&\"y\"", ""}}));
}

// ---------------------------------------------------------------- Reset and Update

struct ChangeCase {
  const char* label;
  // Selects which method is called: UpdateStatistics when true, else ResetStatistics.
  bool update;  // UpdateStatistics, else ResetStatistics
  const char* argument;
  std::int32_t result;
  // The expected value written through the extended pointer. It is 0 except when the result is
  // OPOS_E_EXTENDED.
  std::int32_t extended;
  // Totals afterwards of GoodWeightReadCount, ReadTimeoutCount,
  // HoursPoweredCount (each 5 before).
  std::uint64_t good, timeout, hours;
};

class ChangeNames : public DeviceStatisticsTest,
                    public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeNames, AllOrNothingWithTheDocumentedResult) {
  const ChangeCase& c = GetParam();
  stats_.Count(StatCounter::GoodWeightRead, 5);
  stats_.Count(StatCounter::ReadTimeout, 5);
  // 5 × 3,600,000 ms is 5 hours, so HoursPoweredCount starts at 5 like the other two counters.
  stats_.AddPoweredTime(5 * 3600000);
  // Flushing first puts the starting 5s in the store, so each case checks changes to committed
  // values.
  ASSERT_TRUE(stats_.Flush());
  // Starting from -1 proves the method writes the extended code on every path, since each case
  // expects 0 or E.
  std::int32_t extended = -1;
  std::int32_t result =
      c.update ? stats_.Update(c.argument, &extended) : stats_.Reset(c.argument, &extended);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(extended, c.extended);
  EXPECT_EQ(stats_.Total("GoodWeightReadCount"), c.good);
  EXPECT_EQ(stats_.Total("ReadTimeoutCount"), c.timeout);
  EXPECT_EQ(stats_.Total("HoursPoweredCount"), c.hours);
}

// Short names that keep each table row readable.
constexpr std::int32_t S = OPOS_SUCCESS, I = OPOS_E_ILLEGAL, X = OPOS_E_EXTENDED,
                       E = kOposEstatsError;

// A bad entry anywhere rejects the whole call: an unknown name, an empty entry, a missing '=', or
// a negative or empty value gives OPOS_E_ILLEGAL. A read-only Equipment name gives OPOS_E_EXTENDED
// with kOposEstatsError. In each of these cases all three totals stay at 5. An empty name before
// '=' updates every counter. U_ and M_ touch only their group.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangeNames,
    ::testing::Values(
        ChangeCase{"Reset_Empty_All", false, "", S, 0, 0, 0, 0},
        ChangeCase{"Reset_U_UnifiedPosOnly", false, "U_", S, 0, 0, 5, 0},
        ChangeCase{"Reset_M_ManufacturerOnly", false, "M_", S, 0, 5, 0, 5},
        ChangeCase{"Reset_Named", false, "GoodWeightReadCount, HoursPoweredCount", S, 0, 0, 5, 0},
        ChangeCase{"Reset_Unknown_IllegalNothingChanged", false, "GoodWeightReadCount,Nope", I, 0,
                   5, 5, 5},
        ChangeCase{"Reset_ReadOnly_EstatsError", false, "GoodWeightReadCount,InstallationDate", X,
                   E, 5, 5, 5},
        ChangeCase{"Reset_EmptyEntry_Illegal", false, "GoodWeightReadCount,,", I, 0, 5, 5, 5},
        ChangeCase{"Update_Named", true, "GoodWeightReadCount=12, HoursPoweredCount=3", S, 0, 12, 5,
                   3},
        ChangeCase{"Update_EmptyName_All", true, "=9", S, 0, 9, 9, 9},
        ChangeCase{"Update_U_", true, "U_=1", S, 0, 1, 5, 1},
        ChangeCase{"Update_M_", true, "M_=0", S, 0, 5, 0, 5},
        ChangeCase{"Update_Unknown_Illegal", true, "Nope=1,GoodWeightReadCount=1", I, 0, 5, 5, 5},
        ChangeCase{"Update_ReadOnly_EstatsError", true, "ModelName=X", X, E, 5, 5, 5},
        ChangeCase{"Update_NoEquals_Illegal", true, "GoodWeightReadCount", I, 0, 5, 5, 5},
        ChangeCase{"Update_BadValue_Illegal", true, "GoodWeightReadCount=-1", I, 0, 5, 5, 5},
        ChangeCase{"Update_EmptyValue_Illegal", true, "GoodWeightReadCount=", I, 0, 5, 5, 5}),
    [](const auto& p) { return std::string(p.param.label); });

// Reset also discards the 4 pending counts, so after one more count the store holds 1, not 5.
TEST_F(DeviceStatisticsTest, ResetAlsoDropsThisInstancesUncommittedCounts) {
  stats_.Count(StatCounter::GoodWeightRead, 4);  // not flushed
  std::int32_t extended = 0;
  ASSERT_EQ(stats_.Reset("GoodWeightReadCount", &extended), OPOS_SUCCESS);
  stats_.Count(StatCounter::GoodWeightRead);
  ASSERT_TRUE(stats_.Flush());
  EXPECT_EQ(shared_->record.counters["GoodWeightReadCount"], 1u);
}

// failNext makes the reset's own write fail. The call returns OPOS_E_FAILURE and the committed
// total stays at 4.
TEST_F(DeviceStatisticsTest, ResetThatCannotBeWrittenFailsAndChangesNothing) {
  stats_.Count(StatCounter::GoodWeightRead, 4);
  ASSERT_TRUE(stats_.Flush());
  shared_->failNext = 1;
  std::int32_t extended = 0;
  EXPECT_EQ(stats_.Reset("", &extended), OPOS_E_FAILURE);
  EXPECT_EQ(stats_.Total("GoodWeightReadCount"), 4u);
}

}  // namespace
}  // namespace ql
