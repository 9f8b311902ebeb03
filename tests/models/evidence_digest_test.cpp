/*
 * Checks which input rows feed the digest of an entity's evidence. Each test builds Inputs with
 * the same default rows, and Inputs::digest indexes them and asks for one entity, so two digests
 * differ only through an edit or through the entity's name. An entity may be a part, an FMEA row
 * id or a connection written with an arrow.
 */
#include "models/evidence_digest.h"

#include <functional>

#include <gtest/gtest.h>

namespace tarven::models {
namespace {

struct Inputs {
  // R9 appears only in the parts list, while U1 is also linked from DF-001 and joined to C1 by the
  // net; the cases rely on this.
  std::vector<Component> components = {
      make_component({.reference = "R9", .value = "0R"}),
      make_component({.reference = "U1", .value = "LDO"})};
  std::vector<FMEAItem> fmea = {{.id = "DF-001",
                                 .item = "Regulator",
                                 .failure_mode = "No output",
                                 .linked_components = {"U1"}},
                                {.id = "DF-002",
                                 .item = "Filter",
                                 .failure_mode = "Open",
                                 .linked_components = {"C1"}}};
  std::vector<Connection> nets = {{.from_ref = "U1",
                                   .to_ref = "C1",
                                   .net_name = "VOUT",
                                   .pin_from = "2",
                                   .pin_to = "1"}};

  // The index is built on each call, so edits made to the rows beforehand are seen.
  std::string digest(const std::string& entity) const {
    return EvidenceIndex(components, fmea, nets).digest(entity);
  }
};

TEST(EvidenceDigest, ChangesExactlyWithTheRowsThatNameTheEntity) {
  struct Case {
    const char* name;
    const char* entity;
    std::function<void(Inputs&)> edit;
    bool changes;
  };
  const Case cases[] = {
      {"the BOM row's value", "R9",
       [](Inputs& i) { i.components[0].value = "1R"; }, true},
      {"another BOM row", "R9",
       [](Inputs& i) { i.components[1].value = "LDO2"; }, false},
      {"a BOM row's extra field", "R9",
       [](Inputs& i) { i.components[0].extra_fields["DNP"] = "yes"; }, true},
      {"an FMEA row linking the part", "U1",
       [](Inputs& i) { i.fmea[0].detection = 4; }, true},
      {"an FMEA row by its id", "DF-002",
       [](Inputs& i) { i.fmea[1].failure_cause = "crack"; }, true},
      {"an FMEA row of other parts", "U1",
       [](Inputs& i) { i.fmea[1].failure_cause = "crack"; }, false},
      {"the connection's pins", "C1\u2192U1",
       [](Inputs& i) { i.nets[0].pin_to = "2"; }, true},
      {"a new row for the part", "R9",
       [](Inputs& i) {
         // The link is written in lower case on purpose: it must still count as evidence for R9.
         i.fmea.push_back({.id = "DF-003", .linked_components = {"r9"}});
       },
       true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs before, after;
    c.edit(after);
    // Comparing with the expected flag also fails the false cases when an unrelated row leaks into
    // the digest.
    EXPECT_EQ(c.changes, before.digest(c.entity) != after.digest(c.entity));
  }
}

TEST(EvidenceDigest, MatchesNamesInAnyCaseAndConnectionsEitherWay) {
  const Inputs inputs;
  EXPECT_EQ(inputs.digest("U1"), inputs.digest("u1"));
  EXPECT_EQ(inputs.digest("U1\u2192C1"), inputs.digest("C1\u2192U1"));
  // A name found in no row still gets a full-length digest instead of an error.
  EXPECT_EQ(64u, inputs.digest("nothing").size());
  EXPECT_NE(inputs.digest("nothing"), inputs.digest("R9"));
}

}  // namespace
}  // namespace tarven::models
