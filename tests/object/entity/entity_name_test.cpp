/*
 * Exercises the world's table that leads from names to entities: how a name is generated from a
 * prototype and a counter, which entity an entry belongs to when two share a name, and what a
 * lookup gives after an entity has died. Entities made in the fixture's world change the table
 * through SetName and deletion, while one test fills a private table by hand to study stale
 * entries. An entity dies in two steps, QueueDelete and then the world's FlushDeletions. The
 * expected suffixes depend on how many entities a test has made before.
 */
#include "object/entity/entity_name_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/text/name.h"
#include "object/entity/entity.h"
#include "tests/object/object_test_support.h"

namespace objtest {
namespace {

class EntityNameTest : public ObjectModelTest {
protected:
  NamedEntityTable& Names() { return world->GetNameTable(); }
  // The entity is created unnamed, so it uses up one counter value for a generated Door name
  // before SetName replaces that name. Tests that predict a suffix or the counter have to count
  // these entities too.
  Entity* Named(const char* name) {
    Entity* e = NewEntity("Door");
    e->SetName(N(name));
    return e;
  }
};

TEST_F(EntityNameTest, UnnamedEntitiesAreNamedAfterTheirPrototypeWithOneCounterForAllPrototypes) {
  struct Case {
    const char* prototype;
    const char* name;
  };
  const Case cases[] = {{"Candy", "Candy_0000"}, {"Candy", "Candy_0001"}, {"Apple", "Apple_0002"}};
  for (const Case& c : cases) {
    Entity* e = NewEntity(c.prototype);
    EXPECT_EQ(e->GetName(), N(c.name));
    // A generated name is listed and found like a given one, yet the entity still counts as
    // unnamed.
    EXPECT_TRUE(e->IsUnnamed());
    EXPECT_EQ(Names().Find(N(c.name)), e);
  }
  // The counter holds the next suffix to try, not the last one used: 0, 1 and 2 are taken here.
  EXPECT_EQ(Names().GetCounter(), 3u);
}

TEST_F(EntityNameTest, GeneratedNamesUseFourOrMoreUpperCaseHexDigitsAndAreCutAt255Characters) {
  Name out;
  // Four digits are a minimum width. 0xABC is padded to 0ABC, while 0x10000 needs five digits and
  // keeps all of them.
  Names().SetCounter(0xABC);
  Names().MakeUniqueName(N("Candy"), out);
  EXPECT_STREQ(out.Text(), "Candy_0ABC");
  Names().SetCounter(0x10000);
  Names().MakeUniqueName(N("Candy"), out);
  EXPECT_STREQ(out.Text(), "Candy_10000");
  // Making a name moves the counter on by itself, even though no entity takes the name here.
  EXPECT_EQ(Names().GetCounter(), 0x10001u);

  // The prototype alone is longer than the limit, so neither the underscore nor the suffix
  // survives the cut.
  std::string longName(300, 'x');
  Names().MakeUniqueName(N(longName.c_str()), out);
  EXPECT_EQ(std::string(out.Text()), std::string(255, 'x'));
}

TEST_F(EntityNameTest, AGeneratedNameSkipsANameThatANamedEntityHolds) {
  NewEntity("Candy");
  NewEntity("Candy");
  Entity* squatter = Named("Candy_0002");
  Entity* next = NewEntity("Candy");
  EXPECT_EQ(next->GetName(), N("Candy_0003"));
  EXPECT_EQ(Names().Find(N("Candy_0002")), squatter);
  EXPECT_EQ(Names().GetCounter(), 4u);
}

TEST_F(EntityNameTest, TheEntityNamedLastWinsADuplicateName) {
  Entity* first = Named("Bob");
  Entity* second = Named("Bob");
  EXPECT_EQ(Names().Find(N("Bob")), second);
  // Only the table entry changed hands. Both entities now carry the name, but a lookup reaches
  // just the second.
  EXPECT_EQ(first->GetName(), N("Bob"));

  // Removing the entry leaves the name unfindable although the first
  // entity still carries it.
  EXPECT_TRUE(Names().Remove(N("Bob")));
  EXPECT_EQ(Names().Find(N("Bob")), nullptr);
  EXPECT_FALSE(Names().Remove(N("Bob")));
  // Both back into the table, so that the world's final sweep finds them.
  first->SetName(N("Bob one"));
  second->SetName(N("Bob two"));
  EXPECT_EQ(Names().Find(N("Bob one")), first);
}

TEST_F(EntityNameTest, AnEntityThatLosesItsEntryDoesNotTakeTheNewOwnersEntryWithIt) {
  Entity* first = Named("Bob");
  Entity* second = Named("Bob");
  // By now the entry for Bob belongs to the second entity. The dying one may remove an entry only
  // if it is still its own, or the survivor could no longer be found.
  first->QueueDelete();
  world->FlushDeletions();
  EXPECT_EQ(Names().Find(N("Bob")), second);
  // The pointer is free for reuse because the flush has deleted its entity. Ann does own her
  // entry, so this rename takes the old name out of the table.
  first = Named("Ann");
  first->SetName(N("Carl"));
  EXPECT_EQ(Names().Find(N("Ann")), nullptr);
  EXPECT_EQ(Names().Find(N("Carl")), first);
}

TEST_F(EntityNameTest, ADeletedEntitysNameFindsNullUntilTheEntryIsOverwritten) {
  // The world doesn't maintain this table, so the entity's death leaves the entry in place and the
  // reference inside it simply resolves to null.
  NamedEntityTable table;
  Entity* e = NewEntity();
  EXPECT_TRUE(table.Set(N("Gone"), EntityRef::FromEntity(e)));
  e->QueueDelete();
  world->FlushDeletions();
  EXPECT_EQ(table.Find(N("Gone")), nullptr);
  // Count is the number of entries, not of names that can be found: the dead one is included.
  EXPECT_EQ(table.Count(), 1u);
  Entity* other = NewEntity();
  // Set returns true for a new key and false when it overwrites one, even if the entity behind the
  // old entry is dead.
  EXPECT_FALSE(table.Set(N("Gone"), EntityRef::FromEntity(other)));
  EXPECT_EQ(table.Find(N("Gone")), other);
  // An empty reference makes an entry of its own, although Find gives null for it just as for a
  // missing name.
  EXPECT_TRUE(table.Set(N("Empty"), EntityRef()));
  EXPECT_EQ(table.Find(N("Empty")), nullptr);
}

TEST_F(EntityNameTest, CollectEntitiesAndQueueDeleteAllSeeOnlyLiveEntities) {
  Entity* a = NewEntity();
  Entity* b = NewEntity();
  Entity* c = NewEntity();
  c->QueueDelete();
  world->FlushDeletions();
  // Cleared so that the check after QueueDeleteAll can show that the sweep also marks an entity as
  // released.
  a->SetReleased(false);
  Array<Entity*> found;
  Names().CollectEntities(found);
  ASSERT_EQ(found.Count(), 2u);
  EXPECT_TRUE((found[0] == a && found[1] == b) || (found[0] == b && found[1] == a));

  Names().QueueDeleteAll();
  EXPECT_TRUE(a->IsReleased());
  EXPECT_TRUE(a->IsDeleteQueued());
  EXPECT_TRUE(b->IsDeleteQueued());
  EXPECT_EQ(world->GetPendingDeletions().Count(), 2u);
}

TEST_F(EntityNameTest, SetNameRenamesInTheWorldAndTheEmptyNameOnlyRenamesANamedEntity) {
  Entity* e = NewEntity("Entity");
  EXPECT_EQ(e->GetName(), N("Entity_0000"));
  e->SetName(Name());  // unnamed already: nothing
  EXPECT_EQ(e->GetName(), N("Entity_0000"));
  // The ignored call drew no suffix: the single step comes from creating the entity.
  EXPECT_EQ(Names().GetCounter(), 1u);

  e->SetName(N("Hero"));
  EXPECT_FALSE(e->IsUnnamed());
  EXPECT_EQ(Names().Find(N("Hero")), e);
  EXPECT_EQ(Names().Find(N("Entity_0000")), nullptr);

  e->SetName(Name());
  EXPECT_TRUE(e->IsUnnamed());
  // Becoming unnamed again generates a fresh name from the next counter value. The earlier
  // Entity_0000 isn't given back, although nobody holds it any more.
  EXPECT_EQ(e->GetName(), N("Entity_0001"));
  EXPECT_EQ(Names().Find(N("Hero")), nullptr);

  e->SetWorld(nullptr);  // outside a world a name does not change
  e->SetName(N("Nobody"));
  EXPECT_EQ(e->GetName(), N("Entity_0001"));
  e->SetWorld(world);
}

int s_nameTableFullErrors = 0;
// Counts by severity alone, whatever the channel or the text, so the test asks for at least one
// error rather than an exact number.
void CountNameTableFullErrors(void*, int, int severity, const char*) {
  if (severity == kLOG_Error) ++s_nameTableFullErrors;
}

TEST_F(EntityNameTest, WithTheNameTableFullUnnamedEntitiesStayUnlistedInsteadOfHanging) {
  const Name door = N("FullTableDoor");  // interned before the table fills
  // Holding each name keeps its place in the global name table occupied, which is how the table
  // gets full.
  std::vector<Name> held;
  s_nameTableFullErrors = 0;
  ASSERT_TRUE(Log::AddListener(CountNameTableFullErrors, nullptr));
  char text[32];
  // The loop has no limit of its own. It ends when Intern returns the empty name, the sign that no
  // new text fits.
  for (u32 i = 0;; ++i) {
    std::snprintf(text, sizeof text, "entity name fill %u", i);
    Name n = Name::Intern(text);
    if (n.IsEmpty()) break;
    held.push_back(n);
  }
  const u32 before = Names().Count();
  // The prototype name is already interned, but a generated name such as FullTableDoor_0000 is a
  // new text and can't be stored. The entity then keeps an empty name and gets no entry.
  Entity* first = NewEntity("FullTableDoor");
  Entity* second = NewEntity("FullTableDoor");
  Log::RemoveListener(nullptr, CountNameTableFullErrors);
  EXPECT_TRUE(first->GetName().IsEmpty());
  EXPECT_TRUE(second->GetName().IsEmpty());
  EXPECT_EQ(Names().Count(), before);
  EXPECT_GE(s_nameTableFullErrors, 1);
  held.clear();
  // Runs the collector over the names just let go, so that later tests in this process can intern
  // new texts.
  for (u32 i = 0; i < 128; ++i) Name::CollectGarbage();
  (void)door;
}

}  // namespace
}  // namespace objtest
