// The parameter machinery over a few clusters of test classes with the
// shapes of the engine's marker-segment classes.
#include "core/jpeg2000/params/rvu_params.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_support.h"

using namespace rvu_core;
using namespace rv_core_local;
using rv_test::engine_error_of;

namespace {

// Counts finalize calls per object, to see which objects a set operation
// reaches.
std::map<const rvu_params*, int> g_finalized;

// A first cluster standing in for SIZ.
class top_params : public rvu_params {
 public:
  // The three flags turn on tile, component and instance diversity in that order. All are off
  // here, so linking this class with a tile count is refused, as the first row of the link error
  // table expects.
  top_params() : rvu_params("TOP", false, false, false) {
    add_attribute("Xcount", "", "I");
  }
  bool check_marker(int code, int, const uint8_t*, int& c) override {
    c = -1;
    return code == 0xFFA1;
  }
  // An empty body stores 0 rather than reading b[0], since a zero-length segment may come with a
  // null pointer.
  bool read_marker(int, int n, const uint8_t* b, int) override {
    set_int("Xcount", 0, 0, n > 0 ? b[0] : 0);
    return true;
  }
};

// Tiles and components, like COD.  Segment 0xFFA2: [component or 0xFF] value.
class tcd_params : public rvu_params {
 public:
  // The attributes between them cover the pattern forms used by the tests: integer, pair,
  // enumeration, flag set, boolean and float. Their order matters too, because the text output
  // lists attributes in the order they are added here, not in the order they are set.
  tcd_params() : rvu_params("TCD", true, true, false) {
    add_attribute("Tval", "", "I");
    add_attribute("Tpair", "", "II");
    // Tlist and Tmulti differ only in RV_ATTR_EXTENDS. Reading past the end of Tlist repeats its
    // last record, while the same read on Tmulti finds nothing.
    add_attribute("Tlist", "", "I", RV_ATTR_REPEATS | RV_ATTR_EXTENDS);
    add_attribute("Tmulti", "", "I", RV_ATTR_REPEATS);
    add_attribute("Tmode", "", "(A=0,B=1,C=5)");
    add_attribute("Tflags", "", "[A=1|B=2]");
    add_attribute("Tflag", "", "B");
    add_attribute("Tfloat", "", "F");
    add_attribute("Tneutral", "", "I", RV_ATTR_NOT_PER_COMPONENT);
  }
  rvu_params* create_like() override { return new tcd_params; }
  // The component is pulled out here, before the segment is read, so the set can choose the object
  // that will receive it. {1, 42} gives c = 1 and {0xFF, 17} gives c = -1, meaning no particular
  // component. c is written even when the code does not match, so it means something only with a
  // true result.
  bool check_marker(int code, int n, const uint8_t* b, int& c) override {
    c = (n > 0 && b[0] != 0xFF) ? b[0] : -1;
    return code == 0xFFA2;
  }
  bool read_marker(int, int n, const uint8_t* b, int) override {
    // Two bytes are needed because the value sits in b[1]; b[0] was already used by check_marker
    // to pick the object. A shorter segment is refused before anything is stored.
    if (n < 2) return false;
    set_int("Tval", 0, 0, b[1]);
    return true;
  }
  void finalize(bool) override { g_finalized[this]++; }
};

// Follows TCD, like a class that must specialise with it.
class tqd_params : public rvu_params {
 public:
  tqd_params() : rvu_params("TQD", true, true, false) {
    // The dependency names TCD by its cluster name. From then on, creating a TCD object at a tile
    // or component also creates the TQD object for that position, but not the other way round.
    depend_on("TCD");
    add_attribute("Qval", "", "I");
  }
  rvu_params* create_like() override { return new tqd_params; }
  // No code is claimed, so objects of this class come only from direct linking, locate or the
  // cascade from TCD.
  bool check_marker(int, int, const uint8_t*, int& c) override {
    c = -1;
    return false;
  }
};

// Tiles only, several instances (like POC). Segment 0xFFA3: value.
class tpo_params : public rvu_params {
 public:
  tpo_params() : rvu_params("TPO", true, false, true) {
    add_attribute("Porder", "", "II", RV_ATTR_REPEATS);
  }
  rvu_params* create_like() override { return new tpo_params; }
  bool check_marker(int code, int, const uint8_t*, int& c) override {
    c = -1;
    return code == 0xFFA3;
  }
  bool read_marker(int, int n, const uint8_t* b, int) override {
    set_int("Porder", 0, 0, n > 0 ? b[0] : 0);
    // Both fields must be set for the record to be complete. With only field 0 written, turning
    // the attribute into text would raise the "partially been set" error.
    set_int("Porder", 0, 1, 0);
    return true;
  }
  void finalize(bool) override { g_finalized[this]++; }
};

// Tiles, indexed instances (like MCT). Segment 0xFFA4: [instance] value.
class tmc_params : public rvu_params {
 public:
  // The last flag makes the instances indexed: locate creates the one asked for by number, where
  // TPO grows its chain through add_instance.
  tmc_params() : rvu_params("TMC", true, false, true, false, true) {
    add_attribute("Mval", "", "I");
  }
  rvu_params* create_like() override { return new tmc_params; }
  // This class has no components, so c carries the instance number instead. {4, 44} leads to
  // instance 4, which then stores 44 as Mval.
  bool check_marker(int code, int n, const uint8_t* b, int& c) override {
    c = n > 0 ? b[0] : 0;
    return code == 0xFFA4;
  }
  bool read_marker(int, int n, const uint8_t* b, int) override {
    set_int("Mval", 0, 0, n > 1 ? b[1] : 0);
    return true;
  }
};

// Tiles only, followed by a cluster with components (the component cascade).
class tor_params : public rvu_params {
 public:
  tor_params() : rvu_params("TOR", true, false, false) {
    add_attribute("Oval", "", "I");
  }
  rvu_params* create_like() override { return new tor_params; }
  bool check_marker(int, int, const uint8_t*, int& c) override {
    c = -1;
    return false;
  }
};

class trg_params : public rvu_params {
 public:
  trg_params() : rvu_params("TRG", true, true, false) {
    // TRG has components and TOR has none, so a single TOR tile head has to fan out to a TRG tile
    // head plus one object for each component of that tile.
    depend_on("TOR");
    add_attribute("Rval", "", "I");
  }
  rvu_params* create_like() override { return new trg_params; }
  bool check_marker(int, int, const uint8_t*, int& c) override {
    c = -1;
    return false;
  }
};

// A parameter set of the test clusters; the first cluster owns everything.
struct param_set {
  // The link order fixes the cluster indices: TOP 0, TCD 1, TQD 2, TPO 3, TMC 4, TOR 5, TRG 6.
  // Tests that use cluster_at depend on it, so a new cluster belongs at the end. Classes without
  // component diversity are linked with a component count of 0.
  explicit param_set(int tiles = 4, int comps = 3) {
    top = new top_params;
    auto add = [&](rvu_params* p, int t, int c) {
      p->link(top, -1, -1, t, c);
      return p;
    };
    tcd = add(new tcd_params, tiles, comps);
    tqd = add(new tqd_params, tiles, comps);
    tpo = add(new tpo_params, tiles, 0);
    tmc = add(new tmc_params, tiles, 0);
    tor = add(new tor_params, tiles, 0);
    trg = add(new trg_params, tiles, comps);
  }
  // Deleting the first cluster frees whatever is linked to it. The other pointers are only
  // borrowed, and one of them dangles once a test deletes its object directly.
  ~param_set() { delete top; }
  rvu_params *top, *tcd, *tqd, *tpo, *tmc, *tor, *trg;
};

// Turns "no value found" into -999, so a test can compare absence like a number. No test may store
// -999 as a real value.
int read_int(rvu_params* p, const char* name, int rec = 0, int fld = 0,
             bool inherit = true, bool extend = true) {
  int v = -999;
  if (!p->get_int(name, rec, fld, v, inherit, extend)) return -999;
  return v;
}

// An error raised while printing passes through to the caller, which the partial-record tests rely
// on.
std::string printed(rvu_params* p) {
  rv_test::text_collector out;
  p->print_attributes(out);
  return out.text;
}

// ---------------------------------------------------------------------------

TEST(ParamsLookup, FallbackOrderTileHeadMainComponentRoot) {
  // Which objects hold "Tval", and what a read of (tile, comp) returns.
  struct fallback_case {
    const char* name;
    bool root, main_comp, tile_head, tile_comp;
    int tile, comp;
    int expected;  // 10 root, 20 main component 1, 30 tile head 2, 40 (2,1)
  } cases[] = {
      {"only root, tile-comp", true, false, false, false, 2, 1, 10},
      {"only root, main comp", true, false, false, false, -1, 1, 10},
      {"main comp wins over root", true, true, false, false, 2, 1, 20},
      {"tile head wins over main comp", true, true, true, false, 2, 1, 30},
      {"own value wins", true, true, true, true, 2, 1, 40},
      {"other tile falls to main comp", true, true, true, true, 1, 1, 20},
      {"other comp falls to tile head", true, true, true, true, 2, 0, 30},
      {"tile head alone falls to root", true, true, true, true, 3, -1, 10},
      {"nothing anywhere", false, false, false, false, 2, 1, -999},
      {"main comp without root", false, true, false, false, 0, 1, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set for each row is needed because locate leaves the objects it creates in place,
    // and values from one row would answer reads in the next.
    param_set s;
    if (c.root) s.tcd->set_int("Tval", 0, 0, 10);
    if (c.main_comp) s.tcd->locate(-1, 1, 0, false)->set_int("Tval", 0, 0, 20);
    if (c.tile_head) s.tcd->locate(2, -1, 0, false)->set_int("Tval", 0, 0, 30);
    if (c.tile_comp) s.tcd->locate(2, 1, 0, false)->set_int("Tval", 0, 0, 40);
    // Passing false creates an empty object at the position if there is none, and the read then
    // starts from it. For tile 1, component 1 in the full table, neither that object nor its tile
    // head holds a value, so the read goes on to main component 1 and gives 20 before the root's
    // 10 is considered.
    rvu_params* obj = s.tcd->locate(c.tile, c.comp, 0, false);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(read_int(obj, "Tval"), c.expected);
  }
}

TEST(ParamsLookup, OwnRecordsHideLessSpecificValues) {
  param_set s;
  s.tcd->set_int("Tlist", 0, 0, 1);
  s.tcd->set_int("Tlist", 1, 0, 2);
  s.tcd->set_int("Tlist", 2, 0, 3);
  s.tcd->set_int("Tmulti", 0, 0, 7);
  s.tcd->set_int("Tmulti", 2, 0, 9);
  rvu_params* tc = s.tcd->locate(1, 2, 0, false);
  tc->set_int("Tlist", 0, 0, 5);
  tc->set_int("Tlist", 1, 0, 6);
  // Extrapolation gives the last own record; never the root's record 2.
  EXPECT_EQ(read_int(tc, "Tlist", 2), 6);
  // With extrapolation off the result is absence, not the root's 3. One own record is enough to
  // end the search in less specific objects, even for record numbers the object lacks.
  EXPECT_EQ(read_int(tc, "Tlist", 2, 0, true, false), -999);
  // The root has records 0 to 2, so a read of record 7 is answered by record 2.
  EXPECT_EQ(read_int(s.tcd, "Tlist", 7), 3);
  // Without EXTENDS there is no extrapolation, and an unset record reads as
  // absent.
  EXPECT_EQ(read_int(s.tcd, "Tmulti", 3), -999);
  EXPECT_EQ(read_int(s.tcd, "Tmulti", 1), -999);
  EXPECT_EQ(read_int(s.tcd, "Tmulti", 2), 9);
  // allow_inherit false sees only the object itself.
  rvu_params* other = s.tcd->locate(1, 1, 0, true);
  // Creating component 2 of tile 1 also made that tile's head, and component 1 is answered by that
  // head, not by the root. The head holds no Tlist of its own, so the value 1 appears only when
  // inheritance is allowed.
  EXPECT_EQ(read_int(other, "Tlist", 0, 0, false), -999);
  EXPECT_EQ(read_int(other, "Tlist", 0), 1);
}

TEST(ParamsLookup, LocateTileHeadRedirectsEntries) {
  param_set s(4, 3);
  // The last argument of locate chooses between creating and looking. False makes the missing
  // object at the position; true only returns the object that currently answers for it, which may
  // be a less specific one.
  rvu_params* mc = s.tcd->locate(-1, 1, 0, false);
  ASSERT_NE(mc, nullptr);
  EXPECT_EQ(s.tcd->locate(2, 1, 0, true), mc);  // tile entries follow it
  EXPECT_EQ(s.tcd->locate(2, 0, 0, true), s.tcd);
  rvu_params* head = s.tcd->locate(2, -1, 0, false);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->get_tile(), 2);
  EXPECT_EQ(head->get_comp(), -1);
  // Components that held the root now point at the tile head; component 1
  // had a main-header object and got a tile-component object of its own.
  EXPECT_EQ(s.tcd->locate(2, 0, 0, true), head);
  EXPECT_EQ(s.tcd->locate(2, 2, 0, true), head);
  rvu_params* tc = s.tcd->locate(2, 1, 0, true);
  EXPECT_EQ(s.tcd->locate_exact(2, 1, 0), tc);
  EXPECT_EQ(tc->get_tile(), 2);
  EXPECT_EQ(tc->get_comp(), 1);
  // Other tiles are untouched.
  EXPECT_EQ(s.tcd->locate(1, 0, 0, true), s.tcd);
  EXPECT_EQ(s.tcd->locate(1, 1, 0, true), mc);
  EXPECT_EQ(s.tcd->locate_exact(1, 1, 0), nullptr);
  // A main-header component object created after the tile head gives the
  // tile a tile-component object too.
  rvu_params* mc2 = s.tcd->locate(-1, 2, 0, false);
  // Were the entry left at the tile head, tile 2 would have no object of its own to separate it
  // from the new main-header component. Tile 3 has no head, so its entry simply moves to mc2.
  EXPECT_NE(s.tcd->locate(2, 2, 0, true), head);
  EXPECT_EQ(s.tcd->locate(2, 2, 0, true)->get_tile(), 2);
  EXPECT_EQ(s.tcd->locate(3, 2, 0, true), mc2);
  // Out of range.
  EXPECT_EQ(s.tcd->locate(4, 0, 0, false), nullptr);
  EXPECT_EQ(s.tcd->locate(0, 3, 0, false), nullptr);
  EXPECT_EQ(s.tcd->locate(-2, 0, 0, false), nullptr);
  EXPECT_EQ(s.tcd->locate(0, 0, 1, false), nullptr);  // no instances here
}

TEST(ParamsLookup, DependOnCascades) {
  param_set s(4, 3);
  // A TCD tile-component object brings TQD's tile head and tile-component.
  s.tcd->locate(1, 2, 0, false);
  EXPECT_NE(s.tqd->locate_exact(1, 2, 0), nullptr);
  EXPECT_NE(s.tqd->locate_exact(1, -1, 0), nullptr);
  // Only the requested component is copied across; component 0 of the tile is still served by the
  // tile head.
  EXPECT_EQ(s.tqd->locate_exact(1, 0, 0), nullptr);
  // A main-header component object cascades too.
  s.tcd->locate(-1, 0, 0, false);
  EXPECT_NE(s.tqd->locate_exact(-1, 0, 0), nullptr);
  // TOR has no components, TRG has: a TOR tile head gives TRG the tile head
  // and every tile-component object.
  s.tor->locate(3, -1, 0, false);
  EXPECT_NE(s.trg->locate_exact(3, -1, 0), nullptr);
  for (int c = 0; c < 3; c++) EXPECT_NE(s.trg->locate_exact(3, c, 0), nullptr);
  // Nothing follows TQD.
  s.tqd->locate(2, -1, 0, false);
  EXPECT_EQ(s.tcd->locate_exact(2, -1, 0), nullptr);
}

TEST(ParamsLookup, ClustersAndInstances) {
  param_set s;
  // A null name asks for the first cluster, and any object of the set can be asked, not just the
  // first.
  EXPECT_EQ(s.tcd->find_cluster(nullptr), s.top);
  EXPECT_EQ(s.tmc->find_cluster("TPO"), s.tpo);
  EXPECT_EQ(s.tmc->find_cluster("XYZ"), nullptr);
  EXPECT_EQ(s.top->cluster_at(0), s.top);
  EXPECT_EQ(s.top->cluster_at(6), s.trg);
  // Seven clusters are linked, so index 7 is one past the end and gives null. That makes it usable
  // as a loop end.
  EXPECT_EQ(s.top->cluster_at(7), nullptr);

  // Chained instances (not indexed): none in a tiled main header.
  EXPECT_EQ(s.tpo->add_instance(), nullptr);
  rvu_params* tile = s.tpo->locate(1, -1, 0, false);
  // The tile object itself is instance 0, so the first two additions become 1 and 2.
  rvu_params* i1 = tile->add_instance();
  rvu_params* i2 = tile->add_instance();
  ASSERT_TRUE(i1 && i2);
  EXPECT_EQ(i1->get_instance(), 1);
  EXPECT_EQ(i2->get_instance(), 2);
  EXPECT_EQ(tile->next_instance(), i1);
  EXPECT_EQ(s.tpo->locate(1, -1, 2, true), i2);
  // For a chained class false does not create by number: instance 3 stays missing until
  // add_instance appends it.
  EXPECT_EQ(s.tpo->locate(1, -1, 3, false), nullptr);
  // Instances do not inherit.
  s.tpo->set_int("Porder", 0, 0, 4);
  s.tpo->set_int("Porder", 0, 1, 4);
  // The tile object is instance 0 and inherits the root's 4, while instance 1 beside it reads as
  // absent.
  EXPECT_EQ(read_int(tile, "Porder"), 4);
  EXPECT_EQ(read_int(i1, "Porder"), -999);

  // Indexed instances: created at the asked index, in order.
  rvu_params* m3 = s.tmc->locate(-1, -1, 3, false);
  rvu_params* m1 = s.tmc->locate(-1, -1, 1, false);
  ASSERT_TRUE(m3 && m1);
  EXPECT_EQ(s.tmc->next_instance(), m1);
  EXPECT_EQ(m1->next_instance(), m3);
  m3->set_int("Mval", 0, 0, 33);
  // A tile without instance 3 reads it from the root's chain.
  rvu_params* t2 = s.tmc->locate(2, -1, 0, false);
  EXPECT_EQ(s.tmc->locate(2, -1, 3, true), m3);
  // Unlike the chained class, an indexed instance does inherit: asked for with creation allowed,
  // tile 2's instance 3 still reads 33 from the root's instance 3.
  EXPECT_EQ(read_int(s.tmc->locate(2, -1, 3, false), "Mval"), 33);
  EXPECT_EQ(s.tmc->locate(2, -1, 2, true), nullptr);
  EXPECT_NE(t2, nullptr);
  // Creating 1 and 3 does not fill the gap, so looking for 2 finds nothing.
  EXPECT_EQ(s.tmc->locate(-1, -1, 2, true), nullptr);
}

TEST(ParamsLink, SecondRootAndLinkErrors) {
  param_set s;
  // A second root of a multi-instance cluster becomes instance 1.
  rvu_params* again = new tpo_params;
  // Once linked, the object belongs to the set and is freed with it, so the test must not delete
  // it. The existing TPO root holds instance 0, which is why this one becomes 1.
  again->link(s.top, -1, -1, 4, 0);
  EXPECT_EQ(again->get_instance(), 1);
  EXPECT_EQ(s.tpo->next_instance(), again);

  struct link_case {
    const char* name;
    std::function<rvu_params*()> make;
    int tile, comp, tiles, comps;
    const char* text;
  } cases[] = {
      {"tiles for a class without them", [] { return new top_params; }, -1,
       -1, 2, 0,
       "Ruvello Core Error:\nIllegal tile or component indices supplied to "
       "`rvu_params::link'.  Probably attempting to specialize a parameter "
       "object to a specific tile or component, where the parameter class in "
       "questions does not support tile or component diversity."},
      {"other dimensions", [] { return new tcd_params; }, -1, -1, 5, 3,
       "Ruvello Core Error:\nCall to `rvu_params::link' specifies a different "
       "number of tiles or components to the number with which the first "
       "parameter object of the same class was linked."},
      {"occupied single-instance position", [] { return new tcd_params; }, -1,
       -1, 4, 3,
       "Ruvello Core Error:\nCall to `rvu_params::link' specifies the same "
       "cluster name, tile and component indices as an existing linked "
       "object, which does not support multiple instances."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rvu_params* p = c.make();
    // A refused link must leave the object outside the set. The delete below would otherwise free
    // it a second time when the set is torn down.
    EXPECT_EQ(engine_error_of([&] { p->link(s.top, c.tile, c.comp, c.tiles,
                                            c.comps); }),
              c.text);
    delete p;  // never joined the set
  }
  // A tile object linked directly at a free position takes it.
  rvu_params* t3 = new tcd_params;
  t3->link(s.top, 3, 1, 4, 3);
  EXPECT_EQ(s.tcd->locate_exact(3, 1, 0), t3);
}

TEST(ParamsValues, ChangedPropagatesToHeadRootAndFirstCluster) {
  param_set s;
  EXPECT_FALSE(s.top->has_changes());
  rvu_params* tile = s.tpo->locate(2, -1, 0, false);
  rvu_params* inst = tile->add_instance();
  EXPECT_FALSE(tile->is_changed());
  inst->set_int("Porder", 0, 0, 1);
  EXPECT_TRUE(inst->is_changed());
  EXPECT_TRUE(tile->is_changed());
  EXPECT_TRUE(s.tpo->is_changed());
  EXPECT_TRUE(s.top->is_changed());
  // has_changes answers for the whole set, whichever object is asked, while is_changed answers for
  // one object. That is why TCD reports changes here although it has none itself.
  EXPECT_TRUE(s.tcd->has_changes());
  EXPECT_FALSE(s.tcd->is_changed());
  EXPECT_FALSE(inst->is_empty());
  // Only the object itself and its chain's head, root and first cluster.
  EXPECT_FALSE(s.tpo->locate(1, -1, 0, false)->is_changed());
}

TEST(ParamsValues, PatternChecksAndTextForms) {
  param_set s;
  rvu_params* p = s.tcd;
  p->set_int("Tflags", 0, 0, 3);
  // 3 is 1|2, so both flag names are printed. Zero matches no name and is printed as the digit 0
  // further down.
  EXPECT_EQ(printed(p), "Tflags=A,B\n");
  p->set_int("Tflags", 0, 0, 0);
  p->set_int("Tmode", 0, 0, 5);
  p->set_bool("Tflag", 0, 0, true);
  p->set_float("Tfloat", 0, 0, 1.5);
  p->set_int("Tpair", 0, 0, -3);
  p->set_int("Tpair", 0, 1, 7);
  p->set_int("Tlist", 0, 0, 1);
  p->set_int("Tlist", 1, 0, 2);
  // Tpair comes first although it was set late, because output follows the order of declaration.
  // Braces group the fields of a record, commas separate records, and Tval is left out since it
  // was not set.
  EXPECT_EQ(printed(p),
            "Tpair={-3,7}\nTlist=1,2\nTmode=C\nTflags=0\nTflag=yes\n"
            "Tfloat=1.500000\n");
  bool b = false;
  float f = 0;
  EXPECT_TRUE(p->get_bool("Tflag", 0, 0, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(p->get_float("Tfloat", 0, 0, f));
  EXPECT_EQ(f, 1.5f);
  EXPECT_TRUE(rvu_params::compare_int(p, "Tmode", 0, 0, 5));
  // An unset attribute does not compare equal to 0: the comparison needs a value to be present.
  EXPECT_FALSE(rvu_params::compare_int(p, "Tval", 0, 0, 0));
  EXPECT_TRUE(rvu_params::compare_float(p, "Tfloat", 0, 0, 1.5f));
  EXPECT_TRUE(rvu_params::compare_bool(p, "Tflag", 0, 0, true));

  // Tile-specific objects carry their position in the text form.
  rvu_params* tc = p->locate(1, 2, 0, false);
  tc->set_int("Tval", 0, 0, 4);
  // The suffix gives the tile and component. Objects of the main header without a component carry
  // none, as the output above shows.
  EXPECT_EQ(printed(tc), "Tval:T1C2=4\n");
  rvu_params* mi = s.tmc->locate(-1, -1, 2, false);
  mi->set_int("Mval", 0, 0, 8);
  EXPECT_EQ(printed(mi), "Mval:I2=8\n");
}

TEST(ParamsValues, ErrorsCarryTheirTexts) {
  param_set s;
  rvu_params* p = s.tcd;
  rvu_params* comp = p->locate(-1, 0, 0, false);
  const std::string L = "Ruvello Core Error:\n";
  struct err_case {
    const char* name;
    // Each operation is wrapped so that it runs inside engine_error_of in the loop below, not
    // while the table is being built.
    std::function<void()> op;
    std::string text;
  } cases[] = {
      {"read unknown name", [&] { int v; p->get_int("Nope", 0, 0, v); },
       L + "Attempt to access a code-stream attribute using the invalid "
           "name, \"Nope\"!"},
      {"read field index", [&] { int v; p->get_int("Tpair", 0, 2, v); },
       L + "Attempt to access a code-stream attribute, with an invalid field "
           "index!\nThe attribute name is \"Tpair\".\nThe field index is 2."},
      {"int read of float", [&] { int v; p->get_int("Tfloat", 0, 0, v); },
       L + "Attempting to access a floating point code-stream attribute field "
           "with the integer access method!\nThe attribute name is "
           "\"Tfloat\"."},
      {"bool read of int", [&] { bool v; p->get_bool("Tval", 0, 0, v); },
       L + "Attempting to access a non-boolean code-stream attribute field "
           "with the boolean access method!\nThe attribute name is \"Tval\"."},
      {"float read of int", [&] { float v; p->get_float("Tval", 0, 0, v); },
       L + "Attempting to access an integer code-stream parameter attribute "
           "field with the floating point access method!\nThe attribute name "
           "is \"Tval\"."},
      {"write unknown name", [&] { p->set_int("Nope", 0, 0, 1); },
       L + "Attempt to set a code-stream attribute using the invalid name, "
           "\"Nope\"!"},
      {"component-neutral in component", [&] { comp->set_int("Tneutral", 0, 0, 1); },
       L + "Attempt to set a non-tile-specific code-stream attribute in a "
           "specific component!\nThe attribute name is \"Tneutral\"."},
      {"write field index", [&] { p->set_int("Tval", 0, 1, 1); },
       L + "Attempt to set a code-stream attribute, with an invalid field "
           "index!\nThe attribute name is \"Tval\".\nThe field index is 1."},
      {"int write of float", [&] { p->set_int("Tfloat", 0, 0, 1); },
       L + "Attempting to set a floating point code-stream parameter "
           "attribute field with the integer access method!\nThe attribute "
           "name is \"Tfloat\"."},
      {"bool given 2", [&] { p->set_int("Tflag", 0, 0, 2); },
       L + "Attempting to set a boolean code-stream parameter attribute field "
           "with an integer not equal to 0 or 1!\nThe attribute name is "
           "\"Tflag\"."},
      {"enumeration without translator", [&] { p->set_int("Tmode", 0, 0, 2); },
       L + "Attempting to set a code-stream attribute field using an integer "
           "value which does not match any of the defined translation values "
           "for the field!\nThe attribute name is \"Tmode\"."},
      {"flag outside the flags", [&] { p->set_int("Tflags", 0, 0, 4); },
       L + "Attempting to set a code-stream attribute field using an integer "
           "value which is incompatible with the flags defined for the "
           "field!\nThe attribute name is \"Tflags\"."},
      {"bool write of int", [&] { p->set_bool("Tval", 0, 0, true); },
       L + "Attempting to set a non-boolean code-stream parameter attribute "
           "field with the boolean access method!\nThe attribute name is "
           "\"Tval\"."},
      {"float write of int", [&] { p->set_float("Tval", 0, 0, 1.0); },
       L + "Attempting to set an integer code-stream parameter attribute "
           "field with the floating point access method!\nThe attribute name "
           "is \"Tval\"."},
      {"second record of single", [&] { p->set_int("Tval", 1, 0, 1); },
       L + "Attempting to write multiple records to a code-stream attribute, "
           "\"Tval\", which can accept only single attributes!"},
      {"set_derived unknown", [&] { p->set_derived("Nope"); },
       L + "Invalid attribute name, \"Nope\", supplied to the "
           "`rvu_params::set_derived' function."},
      {"delete unknown", [&] { p->delete_unparsed_attribute("Nope"); },
       L + "Attempting to delete a non-existent attribute with "
           "\"rvu_params::delete_unparsed_attribute\"."},
      {"typical tile out of range", [&] { p->check_typical_tile(4); },
       L + "Invalid `tile_idx' supplied to `rvu_params::check_typical_tile'."},
  };
  // The rows share one set on purpose. If an operation stored something before failing, it would
  // show up in the checks after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine_error_of(c.op), c.text);
  }
  // Checks come before any change: nothing above was stored.
  EXPECT_EQ(printed(p), "");
  EXPECT_EQ(printed(comp), "");
  EXPECT_FALSE(p->has_changes());
}

TEST(ParamsValues, RecordGrowthAndPartialPrinting) {
  param_set s;
  s.tcd->set_int("Tmulti", 0, 0, 1);
  s.tcd->set_int("Tmulti", 5, 0, 6);
  // Writing record 5 extends the list to 0..5, so the count is 6 although only two records hold
  // values. The count is a range to walk, not a number of usable records.
  EXPECT_EQ(s.tcd->num_records("Tmulti"), 6);
  EXPECT_EQ(read_int(s.tcd, "Tmulti", 0), 1);
  EXPECT_EQ(read_int(s.tcd, "Tmulti", 3), -999);
  // Printing walks the records in order and stops at the first gap, which is record 1, not at the
  // highest unset one.
  EXPECT_EQ(engine_error_of([&] { printed(s.tcd); }),
            "Ruvello Core Error:\nAttempting to textualize a code-stream "
            "parameter attribute, which has only partially been set!\nError "
            "occurred in attribute \"Tmulti\" in field 0 of record 1.");
  // Partially set records of several fields fail the same way.
  s.tcd->delete_unparsed_attribute("Tmulti");
  // Only field 1 is written, so field 0 of record 0 is the missing part.
  s.tcd->set_int("Tpair", 0, 1, 2);
  EXPECT_NE(engine_error_of([&] { printed(s.tcd); }).find("in field 0 of record 0."),
            std::string::npos);
}

TEST(ParamsValues, BadPatternsAreEngineErrors) {
  class bad_params : public rvu_params {
   public:
    // The pattern is checked inside add_attribute, so the error comes out of the constructor. The
    // object is therefore built inside the lambda that catches it.
    explicit bad_params(const char* pat) : rvu_params("BAD", false, false, false) {
      add_attribute("Xbad", "", pat);
    }
  };
  for (const char* pat : {"IQ", "(A=1,B=2", "", "[A=1|B"}) {
    SCOPED_TRACE(pat);
    // This only asks for some error; the exact wording is left open for these patterns.
    EXPECT_NE(engine_error_of([&] { bad_params p(pat); }), "<none>");
  }
  // Faulty translators are reported when first used.
  struct translator_case {
    const char* pat;
    std::string text;
  } cases[] = {
      {"(A=1,B)", "must contain an '=' sign! Problem encountered at: \"B)\"."},
      {"(A=1,B=x)",
       "must be identified with integers and correctly delimited! Problem "
       "encountered at: \"B=x)\"."},
      {"(A=1;B=2)",
       "must be identified with integers and correctly delimited! Problem "
       "encountered at: \"A=1;B=2)\"."},
      {"(AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
       "AAAAAAAAAA=1)",
       "may not exceed 79 characters in length! Problem encountered at: "
       "\"AAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pat);
    class enum_params : public rvu_params {
     public:
      explicit enum_params(const char* pat)
          : rvu_params("ENU", false, false, false) {
        add_attribute("Xenum", "", pat);
      }
    } p(c.pat);
    // The object was built without trouble, so the fault surfaces on this write. The value 1
    // matches A in the first two patterns, yet the faulty entry after it is still reported, so a
    // match does not hide a later bad entry.
    std::string text = engine_error_of([&] { p.set_int("Xenum", 0, 0, 1); });
    // Only the telling part of the message is compared, as the full text has more in front of it.
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST(ParamsSet, TakeMarkerSegmentRoutesToObjects) {
  param_set s(4, 3);
  const uint8_t comp1[] = {1, 42};
  const uint8_t main_seg[] = {0xFF, 17};
  EXPECT_TRUE(s.top->take_marker_segment(0xFFA2, 2, main_seg, -1, 0));
  // The segment arrives for tile 2 and names component 1 in its first byte, so it lands in the
  // object (2, 1), which is created on the way. The main-header segment before it starts with 0xFF
  // and goes to the root.
  EXPECT_TRUE(s.top->take_marker_segment(0xFFA2, 2, comp1, 2, 0));
  EXPECT_EQ(read_int(s.tcd, "Tval"), 17);
  rvu_params* tc = s.tcd->locate_exact(2, 1, 0);
  ASSERT_NE(tc, nullptr);
  EXPECT_TRUE(tc->is_marked());
  EXPECT_EQ(read_int(tc, "Tval"), 42);
  // The tile head was made but holds nothing: (2, 0) reads the root.
  EXPECT_EQ(read_int(s.tcd->locate(2, 0, 0, true), "Tval"), 17);
  // Unknown codes are not taken; the first cluster is never offered tile
  // segments.
  EXPECT_FALSE(s.top->take_marker_segment(0xFFEE, 0, nullptr, -1, 0));
  const uint8_t one[] = {5};
  // The code is one that the first cluster accepts, yet with tile 0 it is turned down. The same
  // bytes for tile -1 are taken on the next line.
  EXPECT_FALSE(s.top->take_marker_segment(0xFFA1, 1, one, 0, 0));
  EXPECT_TRUE(s.top->take_marker_segment(0xFFA1, 1, one, -1, 0));
  // A component outside the set is an engine error with its text.
  const uint8_t comp9[] = {9, 1};
  // Component 9 lies outside the three that the set was linked with. This raises an error, unlike
  // an unknown code, which just gives false.
  EXPECT_EQ(engine_error_of([&] {
              s.top->take_marker_segment(0xFFA2, 2, comp9, 3, 0);
            }),
            "Ruvello Core Error:\nCodestream contains a parameter marker "
            "segment with an invalid image component or tile index: parameter "
            "type is \"TCD\"; tile number is 3 (starting from 0); component "
            "index is 9 (starting from 0).");
  // A main-header POC-like segment twice in a tiled set: the second finds
  // no free instance.
  const uint8_t po[] = {3};
  EXPECT_TRUE(s.top->take_marker_segment(0xFFA3, 1, po, -1, 0));
  EXPECT_FALSE(s.top->take_marker_segment(0xFFA3, 1, po, -1, 0));
  // In a tile they chain into instances.
  EXPECT_TRUE(s.top->take_marker_segment(0xFFA3, 1, po, 1, 0));
  EXPECT_TRUE(s.top->take_marker_segment(0xFFA3, 1, po, 1, 1));
  // The first segment fills instance 0, the tile object itself, and the second fills instance 1.
  EXPECT_NE(s.tpo->locate_exact(1, -1, 1), nullptr);
  EXPECT_NE(s.tpo->locate_exact(1, -1, 2), nullptr);  // ready for the next
  // Indexed instances come from the segment.
  const uint8_t mc[] = {4, 44};
  // The first byte, 4, becomes the instance number, so no instances 1 to 3 are needed before it.
  EXPECT_TRUE(s.top->take_marker_segment(0xFFA4, 2, mc, -1, 0));
  EXPECT_EQ(read_int(s.tmc->locate_exact(-1, -1, 4), "Mval"), 44);
}

TEST(ParamsSet, FinalizeAllReachesOnlyItsScope) {
  param_set s(4, 3);
  rvu_params* mc = s.tcd->locate(-1, 1, 0, false);
  rvu_params* th = s.tcd->locate(2, -1, 0, false);
  // No creation is needed: the tile head was made while component 1 already had a main-header
  // object, which gave the tile its own object for that component.
  rvu_params* tc = s.tcd->locate(2, 1, 0, true);
  rvu_params* po = s.tpo->locate(2, -1, 0, false);
  rvu_params* po1 = po->add_instance();
  // The map is global and keyed by address. Objects of an earlier test may have lived at the same
  // addresses, so old counts must go before each measurement.
  g_finalized.clear();
  s.top->finalize_all(-1, true);
  EXPECT_EQ(g_finalized[s.tcd], 1);
  EXPECT_EQ(g_finalized[mc], 1);
  EXPECT_EQ(g_finalized[s.tpo], 1);
  // Reading through operator[] inserts a zero entry for a missing key. The map therefore has to be
  // cleared again before the empty() check at the end of this test.
  EXPECT_EQ(g_finalized[th], 0);
  EXPECT_EQ(g_finalized[tc], 0);
  g_finalized.clear();
  s.top->finalize_all(2, true);
  EXPECT_EQ(g_finalized[s.tcd], 0);
  EXPECT_EQ(g_finalized[mc], 0);
  EXPECT_EQ(g_finalized[th], 1);
  EXPECT_EQ(g_finalized[tc], 1);
  EXPECT_EQ(g_finalized[po], 1);
  EXPECT_EQ(g_finalized[po1], 1);
  g_finalized.clear();
  s.top->finalize_all(1, true);
  // Tile 1 has no objects of its own, so nothing is finalized. The call does not fall back to the
  // main-header objects that serve the tile.
  EXPECT_TRUE(g_finalized.empty());
}

TEST(ParamsSet, TypicalTiles) {
  param_set s(4, 3);
  s.tcd->set_int("Tval", 0, 0, 5);
  s.tcd->set_int("Tpair", 0, 0, 1);
  s.tcd->set_int("Tpair", 0, 1, 2);
  EXPECT_TRUE(s.top->check_typical_tile(1));
  s.tcd->locate(1, -1, 0, false)->set_int("Tval", 0, 0, 5);
  // Having its own object does not make a tile untypical: its 5 equals the root's 5. The 6 written
  // next for component 2 differs and does.
  EXPECT_TRUE(s.top->check_typical_tile(1));
  s.tcd->locate(1, 2, 0, false)->set_int("Tval", 0, 0, 6);
  EXPECT_FALSE(s.top->check_typical_tile(1));
  // The string lists clusters to leave out, separated by colons. TCD holds the only difference, so
  // skipping it makes the tile typical again.
  EXPECT_TRUE(s.top->check_typical_tile(1, "TQD:TCD"));
  // Names must match in full: "TC" does not exclude TCD.
  EXPECT_FALSE(s.top->check_typical_tile(1, "TC:TQD"));
  rvu_params* t2 = s.tcd->locate(2, -1, 0, false);
  t2->set_int("Tpair", 0, 0, 1);
  t2->set_int("Tpair", 0, 1, 2);
  EXPECT_FALSE(s.top->check_typical_tile(2));  // two fields never compare
}

TEST(ParamsSet, DeleteUnparsedAttributeCascades) {
  param_set s(4, 3);
  s.tcd->set_int("Tval", 0, 0, 1);
  rvu_params* mc = s.tcd->locate(-1, 2, 0, false);
  mc->set_int("Tval", 0, 0, 2);
  rvu_params* tc = s.tcd->locate(3, 0, 0, false);
  tc->set_int("Tval", 0, 0, 3);
  tc->delete_unparsed_attribute("Tval");  // only itself
  EXPECT_EQ(mc->num_records("Tval"), 1);
  // The value is put back so that the deletion from the root has something to remove in this
  // tile-component object.
  tc->set_int("Tval", 0, 0, 3);
  // Called on the root, the deletion reaches the main-header component and the tile-component
  // object as well. Called on tc above, it stayed local and mc kept its record.
  s.tcd->delete_unparsed_attribute("Tval");
  EXPECT_EQ(s.tcd->num_records("Tval"), 0);
  EXPECT_EQ(mc->num_records("Tval"), 0);
  EXPECT_EQ(tc->num_records("Tval"), 0);
}

TEST(ParamsSet, WriteMarkerSegmentsWithoutTileObjects) {
  param_set s(4, 3);
  // Nothing has been set in any cluster, so the total is 0 for tile 1 as well as for the main
  // header, and a null output is enough.
  EXPECT_EQ(s.top->write_marker_segments(nullptr, 1, 0), 0);
  EXPECT_EQ(s.top->write_marker_segments(nullptr, -1, 0), 0);
}

TEST(ParamsSet, PrintAllAttributesWalksClustersInOrder) {
  param_set s(4, 2);
  s.top->set_int("Xcount", 0, 0, 2);
  s.tcd->set_int("Tval", 0, 0, 1);
  s.tcd->locate(-1, 1, 0, false)->set_int("Tval", 0, 0, 2);
  s.tcd->locate(3, -1, 0, false)->set_int("Tval", 0, 0, 3);
  rvu_params* tile = s.tpo->locate(0, -1, 0, false);
  tile->set_int("Porder", 0, 0, 1);
  tile->set_int("Porder", 0, 1, 2);
  tile->add_instance()->set_int("Porder", 0, 0, 9);
  // The record of instance 1 is completed here; with field 1 missing, the printing below would
  // raise an error.
  tile->next_instance()->set_int("Porder", 0, 1, 9);
  rv_test::text_collector out;
  // The two numbers bound the tiles, with -1 standing for the main header. An upper bound of 99 is
  // accepted although the set has only four tiles.
  s.top->print_all_attributes(out, -1, 99);
  EXPECT_EQ(out.text,
            "Xcount=2\nTval=1\nTval:C1=2\nTval:T3=3\nPorder:T0={1,2}\n"
            "Porder:T0={9,9}\n");
  rv_test::text_collector main_only;
  s.top->print_all_attributes(main_only, -1, -1);
  EXPECT_EQ(main_only.text, "Xcount=2\nTval=1\nTval:C1=2\n");
}

TEST(ParamsTeardown, DeletingClustersAndObjects) {
  auto* s = new param_set(4, 3);
  // Fill every kind of object, then tear a middle cluster out by itself.
  s->tcd->locate(1, 1, 0, false);
  s->tcd->locate(-1, 2, 0, false);
  s->tmc->locate(2, -1, 5, false);
  s->tpo->locate(0, -1, 0, false)->add_instance();
  // Removing the root of a cluster takes its tile objects and their instances with it and closes
  // the gap in the cluster list, so TMC moves from index 4 to 3. s->tpo dangles from here on and
  // must not be used.
  delete s->tpo;
  EXPECT_EQ(s->top->find_cluster("TPO"), nullptr);
  EXPECT_EQ(s->top->cluster_at(3), s->tmc);
  // A tile head taken out alone leaves no reference behind.
  delete s->tcd->locate_exact(1, -1, 0);
  // After the head is gone the tile's positions give null; they do not fall back to the root. Tile
  // 0 is unaffected and still finds the main-header object of component 2.
  EXPECT_EQ(s->tcd->locate(1, 1, 0, true), nullptr);
  EXPECT_EQ(s->tcd->locate(1, 0, 0, true), nullptr);
  EXPECT_EQ(s->tcd->locate(0, 2, 0, true)->get_comp(), 2);
  delete s;  // ASan reports any leak or double free
}

TEST(ParamsTables, HugeSetCostsNothingUntilUsed) {
  // 65535 tiles and 16384 components: a full table would need 8 GiB.
  auto* top = new top_params;
  auto* tcd = new tcd_params;
  auto* tqd = new tqd_params;
  // A set this large only works if linking does not allocate an entry per position: about 2^30
  // positions at 8 bytes each would be the 8 GiB named above.
  tcd->link(top, -1, -1, 65535, 16384);
  tqd->link(top, -1, -1, 65535, 16384);
  // 16383 is the last valid component and 65534 the last valid tile, so the test also covers the
  // upper edges of the index range.
  rvu_params* mc = tcd->locate(-1, 16383, 0, false);
  mc->set_int("Tval", 0, 0, 7);
  EXPECT_EQ(tcd->locate(65534, 16383, 0, true), mc);
  EXPECT_EQ(tcd->locate(12345, 0, 0, true), tcd);
  rvu_params* head = tcd->locate(65534, -1, 0, false);
  head->set_int("Tval", 0, 0, 8);
  rvu_params* tc = tcd->locate(65534, 16383, 0, true);
  EXPECT_EQ(tc->get_tile(), 65534);
  EXPECT_EQ(read_int(tc, "Tval"), 8);  // the tile head comes before the
                                       // main-header component
  EXPECT_EQ(read_int(tcd->locate(65533, 16383, 0, true), "Tval"), 7);
  EXPECT_EQ(tcd->locate(65534, 5, 0, true), head);
  // The cascade works here too: TQD received the main-header component along with TCD, and then
  // the tile head, which gave it an object of its own at this position.
  EXPECT_NE(tqd->locate_exact(65534, 16383, 0), nullptr);
  EXPECT_TRUE(top->check_typical_tile(3));
  // Only the first cluster is deleted, as the two linked clusters belong to it.
  delete top;
}

TEST(ParamsSupport, ReadersAndArithmetic) {
  EXPECT_EQ(rv_exact_log2(1), 0);
  EXPECT_EQ(rv_exact_log2(64), 6);
  // 48 is 32 + 16 and so not a power of two. Such values give -1, as do zero and negative numbers,
  // so a caller has to test for -1 before using the result as a shift.
  EXPECT_EQ(rv_exact_log2(48), -1);
  EXPECT_EQ(rv_exact_log2(1 << 30), 30);
  EXPECT_EQ(rv_exact_log2(0), -1);
  EXPECT_EQ(rv_exact_log2(-4), -1);
  EXPECT_EQ(rv_lcm(4, 6), 12);
  EXPECT_EQ(rv_lcm(7, 7), 7);
  // The result 3 * 2^30 is 3221225472, beyond the range of a signed 32-bit integer, so the
  // arithmetic has to be done in 64 bits.
  EXPECT_EQ(rv_lcm(1 << 30, 3), int64_t(3) << 30);

  const uint8_t bytes[] = {0x3F, 0xC0, 0x00, 0x00, 0x40, 0x09, 0x21, 0xFB,
                           0x54, 0x44, 0x2D, 0x18};
  const uint8_t* p = bytes;
  // The readers take the position by reference and move it past what they read: 4 bytes here and 8
  // on the next line, which ends exactly at offset 12.
  EXPECT_EQ(rv_read_float(p, bytes + 12), 1.5f);
  EXPECT_EQ(rv_read_double(p, bytes + 12), 3.141592653589793);
  EXPECT_EQ(p, bytes + 12);
  p = bytes;
  // Only three of the four bytes needed are available, so the reader must throw before it moves
  // the position.
  const uint8_t* end = bytes + 3;
  try {
    rv_read_float(p, end);
    FAIL();
  } catch (const unsigned char* at) {
    // The thrown value is the position at which the read failed, and p itself stays where it was,
    // so a caller can still tell where the data ran out.
    EXPECT_EQ(at, bytes);
  }
  EXPECT_EQ(p, bytes);
  EXPECT_THROW(rv_read_double(p, bytes + 7), const unsigned char*);

  p = bytes;
  // Here the byte count comes first and the position last. Reads of 1, 2, 4 and 3 bytes take p to
  // offsets 1, 3, 7 and 10. Two bytes then remain, so a further read of 3 throws and leaves p at
  // 10.
  EXPECT_EQ(rv_read_big(1, bytes + 12, p), 0x3Fu);
  EXPECT_EQ(rv_read_big(2, bytes + 12, p), 0xC000u);
  EXPECT_EQ(rv_read_big(4, bytes + 12, p), 0x00400921u);
  EXPECT_EQ(rv_read_big(3, bytes + 12, p), 0xFB5444u);
  EXPECT_THROW(rv_read_big(3, bytes + 12, p), const unsigned char*);
  EXPECT_EQ(p, bytes + 10);
}

}  // namespace
