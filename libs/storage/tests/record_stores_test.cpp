/*
 * Drives the store's watchlists, workspace layouts, drawings, templates and images through its
 * public calls, and checks exact error texts as well as results. Where the public calls can't show
 * or cause something, a raw connection to the same file reads the rows, plants undeclared JSON
 * members or damages data. Steps inside a test build on each other: revisions, positions and
 * counts asserted late depend on the earlier saves and deletes. The counts also need a store that
 * starts empty.
 */
#include <gtest/gtest.h>

#include "qx/model/drawing.hpp"
#include "qx/testing/drawing_fixture.hpp"
#include "storage_test_util.hpp"

namespace qx::storage {
namespace {

using testing::TempDir;

class RecordStores : public testing::StoreFileTest {};

using testing::sym;

// Keeps the group's order, so comparing the texts checks order and duplicates as well as
// membership.
std::vector<std::string> symbol_texts(const WatchlistGroup& g) {
  std::vector<std::string> out;
  for (const auto& s : g.symbols) out.push_back(s.to_string());
  return out;
}

TEST_F(RecordStores, WatchlistSaveTrimsDeduplicatesAndStamps) {
  // The id and name carry spaces, A appears twice and the stamp is 0. The save trims both texts,
  // keeps the first A (A, B, A becomes A, B) and replaces the zero stamp with a positive one.
  WatchlistGroup g{" g1 ", " Main ", 0, {sym("CRYPTO:BINANCE:A"), sym("CRYPTO:BINANCE:B"), sym("CRYPTO:BINANCE:A")}, 0};
  ASSERT_TRUE(store->save_watchlist_group(g));
  auto list = store->list_watchlist_groups();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "g1");
  EXPECT_EQ((*list)[0].name, "Main");
  EXPECT_GT((*list)[0].updatedAtMs, 0);
  EXPECT_EQ(symbol_texts((*list)[0]), (std::vector<std::string>{"CRYPTO:BINANCE:A", "CRYPTO:BINANCE:B"}));

  // Saving again replaces the whole group; a positive stamp is kept as given.
  ASSERT_TRUE(store->save_watchlist_group({"g1", "Renamed", 4, {sym("US:NASDAQ:NVDA")}, 42}));
  list = store->list_watchlist_groups();
  EXPECT_EQ((*list)[0].name, "Renamed");
  EXPECT_EQ((*list)[0].updatedAtMs, 42);
  EXPECT_EQ(symbol_texts((*list)[0]), (std::vector<std::string>{"US:NASDAQ:NVDA"}));

  // The id is a single space, which is empty once trimmed.
  EXPECT_EQ(store->save_watchlist_group({" ", "x", 0, {}, 0}).error().message(),
            "invalid storage input: watchlist group id and name must be non-empty");
}

TEST_F(RecordStores, WatchlistRenameReorderDeleteAndSymbols) {
  ASSERT_TRUE(store->save_watchlist_group({"a", "A", 0, {}, 1}));
  ASSERT_TRUE(store->save_watchlist_group({"b", "B", 0, {}, 1}));
  ASSERT_TRUE(store->save_watchlist_group({"c", "C", 0, {}, 1}));
  // Rename looks the id up as given, so " a " does not find group a, whereas
  // set_watchlist_group_symbols below trims " b " and finds b.
  EXPECT_EQ(store->rename_watchlist_group(" a ", "x").error().message(),
            "invalid storage input: watchlist group no longer exists");
  EXPECT_EQ(store->rename_watchlist_group("a", "   ").error().message(), "invalid storage input: empty watchlist name");
  ASSERT_TRUE(store->rename_watchlist_group("a", " Alpha "));

  // "missing" names no group and does not make the reorder fail.
  std::vector<std::string> order{"c", "missing", "a"};
  ASSERT_TRUE(store->reorder_watchlist_groups(order));
  auto list = store->list_watchlist_groups();
  std::vector<std::string> ids;
  for (const auto& g : *list) ids.push_back(g.id);
  // c takes 0, a takes 2, b keeps 0 and was inserted before c.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ((*list)[2].name, "Alpha");
  EXPECT_EQ((*list)[0].updatedAtMs, 1);  // reordering never stamps

  std::vector<SymbolId> symbols{sym("CN:SSE:600519")};
  EXPECT_EQ(store->set_watchlist_group_symbols("zz", symbols).error().message(),
            "invalid storage input: watchlist group 'zz' does not exist");
  ASSERT_TRUE(store->set_watchlist_group_symbols(" b ", symbols));
  ASSERT_TRUE(store->delete_watchlist_group("c"));
  // Deleting a group that does not exist counts as success.
  ASSERT_TRUE(store->delete_watchlist_group("never"));
  auto c = raw();
  // The row is filed under "b", so the trimmed id is what reaches the item table.
  EXPECT_EQ(testing::rows(*c, "SELECT group_id, symbol_id, sort_order FROM watchlist_items"),
            (std::vector<std::vector<std::string>>{{"b", "CN:SSE:600519", "0"}}));
}

TEST_F(RecordStores, WatchlistSkipsUnreadableSymbolsButFailsOnStepErrors) {
  ASSERT_TRUE(store->save_watchlist_group({"g", "G", 0, {sym("CRYPTO:BINANCE:A")}, 1}));
  auto c = raw();
  // Planted at position 1, between two readable symbols, so the listing has to carry on past the
  // bad row and not just stop at it.
  testing::exec(*c, "INSERT INTO watchlist_items (group_id, symbol_id, sort_order) VALUES ('g', 'garbage', 1)");
  testing::exec(*c, "INSERT INTO watchlist_items (group_id, symbol_id, sort_order) VALUES ('g', 'US:NYSE:IBM', 2)");
  auto list = store->list_watchlist_groups();
  ASSERT_TRUE(list);
  EXPECT_EQ(symbol_texts((*list)[0]), (std::vector<std::string>{"CRYPTO:BINANCE:A", "US:NYSE:IBM"}));
  // A store whose item table cannot be read fails the listing instead of answering a
  // shortened group that the next save would write back.
  testing::exec(*c, "DROP INDEX IF EXISTS idx_watchlist_items_group; ALTER TABLE watchlist_items RENAME TO gone");
  auto broken = store->list_watchlist_groups();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, StorageError::Kind::Sqlite);
}

TEST_F(RecordStores, LayoutsKeepOneActive) {
  // "[]" is valid JSON but not an object, so it is refused as invalid input; "{} x" has text after
  // the object and fails as a serialization error.
  EXPECT_EQ(store->save_workspace_layout({"l", "L", true, "[]", 1}).error().message(),
            "invalid storage input: workspace layout payload must be a JSON object");
  EXPECT_EQ(store->save_workspace_layout({"l", "L", true, "{} x", 1}).error().kind, StorageError::Kind::Serialization);
  EXPECT_EQ(store->save_workspace_layout({"l", " ", true, "{}", 1}).error().message(),
            "invalid storage input: workspace layout id and name must be non-empty");

  // The spaces and the newline around the object check that the payload is stored byte for byte
  // and not rewritten.
  ASSERT_TRUE(store->save_workspace_layout({"a", "A", true, " {\"x\":1}\n", 10}));
  ASSERT_TRUE(store->save_workspace_layout({"b", "B", true, "{}", 20}));
  auto list = store->list_workspace_layouts();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "b");
  EXPECT_TRUE((*list)[0].isActive);
  EXPECT_FALSE((*list)[1].isActive);
  EXPECT_EQ((*list)[1].payloadJson, " {\"x\":1}\n");
  // Saving b as active cleared a's flag but left a's stamp at 10. Making a active by call, below,
  // does give it a new stamp.
  EXPECT_EQ((*list)[1].updatedAtMs, 10);

  EXPECT_EQ(store->set_active_workspace_layout("zz").error().message(),
            "invalid storage input: workspace layout 'zz' does not exist");
  ASSERT_TRUE(store->set_active_workspace_layout("a"));
  list = store->list_workspace_layouts();
  EXPECT_EQ((*list)[0].id, "a");
  EXPECT_GT((*list)[0].updatedAtMs, 20);
  // Saving the active layout as inactive promotes no other, so the rule is at most one active
  // layout, not exactly one.
  ASSERT_TRUE(store->save_workspace_layout({"a", "A", false, "{}", 30}));
  list = store->list_workspace_layouts();
  EXPECT_FALSE((*list)[0].isActive || (*list)[1].isActive);
  ASSERT_TRUE(store->delete_workspace_layout("a"));
  EXPECT_EQ(store->list_workspace_layouts()->size(), 1u);
}

// Gives a drawing with two anchors, which is why turning one into a Channel below fails with "got
// 2". Tests vary only the id, revision and symbol they care about.
DrawingObject line(std::string id, std::uint64_t revision, std::string symbol = "CRYPTO:BINANCE:BTCUSDT") {
  return test::trend_line(std::move(id), symbol, revision);
}

// Folds success and failure into one text, so a table of cases can hold "ok" or the exact error.
std::string message(const StorageStatus& s) { return s ? "ok" : s.error().message(); }

TEST_F(RecordStores, DrawingValidationTexts) {
  auto d = line("   ", 1);
  EXPECT_EQ(message(store->upsert_drawing(d)), "invalid storage input: drawing id must not be empty");
  d = line("a:b", 1);
  EXPECT_EQ(message(store->upsert_drawing(d)),
            "invalid storage input: drawing id must not contain ':' (reserved by ValueRef syntax)");
  d = line("c", 1);
  d.kind = DrawingKind::Channel;
  EXPECT_EQ(message(store->upsert_drawing(d)),
            "invalid storage input: Channel requires at least 3 logical anchors, got 2");
  // This is 2^63, one more than SQLite's signed 64-bit INTEGER can hold. It is refused as a
  // revision conflict instead of being stored as a negative number.
  d = line("c", 9223372036854775808ull);
  EXPECT_EQ(message(store->upsert_drawing(d)), "drawing revision conflict: c");
  // Only an id that is blank throughout is refused. Unlike watchlist ids, spaces around a drawing
  // id are part of it and come back unchanged.
  d = line(" spaced ", 1);
  EXPECT_EQ(message(store->upsert_drawing(d)), "ok");
  EXPECT_EQ(store->list_drawings(sym("CRYPTO:BINANCE:BTCUSDT"))->at(0).id, " spaced ");
}

TEST_F(RecordStores, DrawingRevisionRules) {
  const auto btc = sym("CRYPTO:BINANCE:BTCUSDT");
  // An expected revision of 0 goes through for an id that has no row yet, while expecting 3 for
  // the absent n is a conflict.
  ASSERT_EQ(message(store->upsert_drawing_checked(line("d", 5), 0, false)), "ok");
  EXPECT_EQ(message(store->upsert_drawing_checked(line("n", 1), 3, false)), "drawing revision conflict: n");

  struct Case {
    DrawingObject d;
    std::optional<std::uint64_t> expected;
    bool restore;
    const char* result;
  };
  auto recolored = line("d", 5);
  recolored.style.color = "#000000";
  // Revision 6 is the normal next step after 5, so only the changed kind can be the reason for the
  // refusal; the case with another symbol works the same way.
  auto other_kind = line("d", 6);
  other_kind.kind = DrawingKind::Ray;
  // The order matters. d is stored at revision 5 and each refused case leaves it there. Expecting
  // 6 fails because 5 is stored; the last case expects 5, so its jump to 7 is accepted, and the
  // deletes below count on that 7.
  Case cases[] = {
      {line("d", 5), std::nullopt, true, "ok"},  // same content at the same revision
      {recolored, std::nullopt, false, "drawing revision conflict: d"},
      {line("d", 4), std::nullopt, false, "drawing revision conflict: d"},
      {line("d", 7), 6, false, "drawing revision conflict: d"},
      {line("d", 7), std::nullopt, true, "drawing revision conflict: d"},
      {other_kind, std::nullopt, false, "drawing revision conflict: d"},
      {line("d", 6, "US:NASDAQ:NVDA"), std::nullopt, false, "drawing revision conflict: d"},
      {line("d", 7), 5, false, "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message(store->upsert_drawing_checked(c.d, c.expected, c.restore)), c.result) << c.d.revision;

  // Deleting leaves a tombstone: only a restore with a higher revision brings it back.
  EXPECT_EQ(message(store->delete_drawing("d", 6)), "drawing revision conflict: d");
  // The deletion remembers revision 7 and the symbol. A plain save at 8 is refused, as are a
  // restore at 7, which is not higher, and a restore at 8 under another symbol.
  ASSERT_EQ(message(store->delete_drawing("d", 7)), "ok");
  EXPECT_EQ(message(store->upsert_drawing(line("d", 8))), "drawing revision conflict: d");
  EXPECT_EQ(message(store->upsert_drawing_checked(line("d", 7), std::nullopt, true)), "drawing revision conflict: d");
  EXPECT_EQ(message(store->upsert_drawing_checked(line("d", 8, "US:NASDAQ:NVDA"), std::nullopt, true)),
            "drawing revision conflict: d");
  // Saved while d is deleted, so e takes z_order 0. When d is restored it gets 1: it goes after
  // the drawings present and does not return to its old place.
  ASSERT_EQ(message(store->upsert_drawing(line("e", 1))), "ok");
  EXPECT_EQ(message(store->upsert_drawing_checked(line("d", 8), std::nullopt, true)), "ok");
  auto c = raw();
  EXPECT_EQ(testing::rows(*c, "SELECT id, z_order FROM drawings ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"d", "1"}, {"e", "0"}}));
  // A successful restore also removes the deletion record.
  EXPECT_TRUE(testing::rows(*c, "SELECT id FROM drawing_deletions").empty());
  // Deleting an unknown id succeeds when no revision is expected, but conflicts when one is, since
  // there is nothing to match it.
  EXPECT_EQ(message(store->delete_drawing("never", std::nullopt)), "ok");
  EXPECT_EQ(message(store->delete_drawing("never", 1)), "drawing revision conflict: never");
  EXPECT_EQ(store->drawing_symbol("d")->value(), btc);
  // An unknown id is not an error: the call succeeds and the optional inside is empty.
  EXPECT_FALSE(store->drawing_symbol("never")->has_value());
}

TEST_F(RecordStores, DrawingUpdatesKeepUndeclaredMembersAndOrder) {
  const auto btc = sym("CRYPTO:BINANCE:BTCUSDT");
  std::vector<DrawingObject> batch{line("a", 1), line("b", 1), line("c", 1)};
  ASSERT_EQ(*store->upsert_drawings(batch), 3u);
  auto c = raw();
  // Plants members the drawing record does not declare, at the top level and inside style, plus
  // one that is null, to see what the next save of b does with them.
  testing::exec(*c,
                "UPDATE drawings SET payload_json = json_set(payload_json, '$.foo', 'kept', '$.gone', json('null'),"
                " '$.style.extra', 3) WHERE id = 'b'");
  ASSERT_EQ(message(store->upsert_drawing(line("b", 2))), "ok");
  // json_type gives the text "null" for a stored JSON null and SQL NULL for a missing path, so
  // "NULL" here shows that the member was dropped and not kept as null.
  EXPECT_EQ(testing::rows(*c, "SELECT json_extract(payload_json,'$.foo'), json_type(payload_json,'$.gone'),"
                              " json_extract(payload_json,'$.style.extra'), z_order FROM drawings WHERE id='b'"),
            (std::vector<std::vector<std::string>>{{"kept", "NULL", "3", "1"}}));

  // b is not named in the list. It had z_order 1 and comes out between c and a, and the unknown
  // "other" is no error.
  std::vector<std::string> order{"c", "other", "a"};
  ASSERT_TRUE(store->reorder_drawings(btc, order));
  std::vector<std::string> ids;
  auto listed = store->list_drawings(btc);
  ASSERT_TRUE(listed);
  for (const auto& d : *listed) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));

  // A batch whose third drawing conflicts stores nothing.
  std::vector<DrawingObject> bad{line("x", 1), line("y", 1), line("a", 5)};
  // a was saved at revision 1. A plain save takes the next revision, as b's step from 1 to 2 did,
  // but not a jump to 5. x and y were valid, yet the count below is still 3, so the batch is one
  // transaction.
  EXPECT_EQ(store->upsert_drawings(bad).error().message(), "drawing revision conflict: a");
  EXPECT_EQ(store->list_drawings(btc)->size(), 3u);

  // A corrupted row is skipped with a warning; the rest still list in order.
  testing::exec(*c, "UPDATE drawings SET payload_json = 'not json' WHERE id = 'c'");
  EXPECT_EQ(store->list_drawings(btc)->size(), 2u);
  // The stored payload can't be parsed, so the save fails and leaves the row as it is instead of
  // overwriting it.
  EXPECT_EQ(store->upsert_drawing(line("c", 2)).error().kind, StorageError::Kind::Serialization);

  // The map leaves out c, which still has a row, so it does not describe everything that would be
  // cleared and the call is refused.
  DrawingRevisions expected{{"a", 1}, {"b", 2}};
  EXPECT_EQ(store->clear_symbol_drawings(btc, expected).error().message(),
            "drawing revision conflict: CRYPTO:BINANCE:BTCUSDT");
  // Without expected revisions the clear goes ahead and counts the unreadable row too. Each of the
  // three rows leaves a deletion record.
  EXPECT_EQ(*store->clear_symbol_drawings(btc, std::nullopt), 3u);
  EXPECT_EQ(testing::rows(*c, "SELECT COUNT(*) FROM drawing_deletions"), (std::vector<std::vector<std::string>>{{"3"}}));
}

// A drawing lent to its save is let go while SQLite writes the row and read back from
// the payload: the caller has what it gave. The payload is the value tree's text, written
// without the tree; only a stored payload that carries members the record does not
// declare, at any depth, takes the trees that carry them over.
TEST_F(RecordStores, ALentDrawingIsStoredAsItsTreesTextAndComesBackAsGiven) {
  auto d = line("lent", 1);
  d.kind = DrawingKind::Fib;
  // 0.1f has no exact binary form, so the two writers give equal text only if they format floats
  // alike. The quotes and newline in the text below do the same for escaping.
  d.style.line_width = 0.1f;
  d.style.text = "a \"note\"\n";
  d.style.fib = FibStyle{};
  // One level sets both optional members and the other neither, so both the written and the absent
  // form are compared.
  d.style.fib->levels = std::vector<FibLevel>{{"l0", 0.5, true, "#fff", "half"}, {"l1", 1, false, std::nullopt, std::nullopt}};
  const auto stored_text = [&] {
    auto c = raw();
    return testing::scalar(*c, "SELECT payload_json FROM drawings WHERE id='lent'");
  };
  // Revision 1 inserts the row and revision 2 updates it; both paths must store the same text as
  // the tree writer. The copy is lent so that d stays as the reference for what must come back.
  for (const std::uint64_t revision : {1u, 2u}) {
    d.revision = revision;
    auto lent = d;
    auto size = store->upsert_drawing_lent(lent, std::nullopt, false, 0);
    ASSERT_TRUE(size) << size.error().message();
    EXPECT_EQ(lent, d);
    const std::string stored = stored_text();
    EXPECT_EQ(stored, json::to_json_text(write_drawing_object_json_value(d)));
    EXPECT_EQ(*size, stored.size());
  }
  // Sent again unchanged, nothing is written.
  auto again = d;
  // The result is the number of payload bytes written, so 0 means the row was not touched.
  EXPECT_EQ(*store->upsert_drawing_lent(again, std::nullopt, false, 0), 0u);
  EXPECT_EQ(again, d);

  // A null member the record does not declare goes, told from the text; one inside a
  // level that is not null stays, carried over through the trees.
  auto c = raw();
  // Plants members in the stored row, then saves the drawing over it. Callers must pass the next
  // revision each time, here 3 and then 4. A failed ASSERT_TRUE leaves only this lambda, and the
  // test goes on.
  const auto update = [&](const std::string& set, std::uint64_t revision) {
    testing::exec(*c, "UPDATE drawings SET payload_json = json_set(payload_json, " + set + ") WHERE id = 'lent'");
    d.revision = revision;
    auto lent = d;
    ASSERT_TRUE(store->upsert_drawing_lent(lent, std::nullopt, false, 0));
    EXPECT_EQ(lent, d);
  };
  const std::string after = "SELECT json_extract(payload_json,'$.style.fib.levels[0].extra'),"
                            " json_type(payload_json,'$.nothing') FROM drawings WHERE id='lent'";
  // The null is the only undeclared member, so the stored text must equal the plain writer's
  // output again.
  update("'$.nothing', json('null')", 3);
  EXPECT_EQ(stored_text(), json::to_json_text(write_drawing_object_json_value(d)));
  update("'$.style.fib.levels[0].extra', 'kept', '$.nothing', json('null')", 4);
  EXPECT_EQ(testing::rows(*c, after), (std::vector<std::vector<std::string>>{{"kept", "NULL"}}));
}

TEST_F(RecordStores, TemplatesAndImages) {
  EXPECT_EQ(message(store->save_drawing_template("  ", "n", "{}")),
            "invalid storage input: drawing template kind must not be empty");
  EXPECT_EQ(store->save_drawing_template("Rect", "n", "{").error().kind, StorageError::Kind::Serialization);
  // The kind is trimmed on saving and on deleting, while the payload keeps its spaces. An empty
  // name is allowed, and the payload may be any JSON value, such as [] or 1.
  ASSERT_TRUE(store->save_drawing_template(" Rect ", "b", " {\"a\":1} "));
  ASSERT_TRUE(store->save_drawing_template("Rect", "A", "[]"));
  ASSERT_TRUE(store->save_drawing_template("Rect", "", "1"));
  auto list = store->list_drawing_templates();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "");
  EXPECT_EQ((*list)[1].name, "A");
  EXPECT_EQ((*list)[2].payloadJson, " {\"a\":1} ");
  ASSERT_TRUE(store->delete_drawing_template("Rect", "nope"));
  ASSERT_TRUE(store->delete_drawing_template(" Rect", "A"));
  EXPECT_EQ(store->list_drawing_templates()->size(), 2u);

  std::vector<std::uint8_t> png{1, 2, 3};
  // Each case sits at or just past one limit: 128 characters pass and 129 do not, a dot is not
  // allowed in a key, the MIME type must match exactly, and the size may be neither 0 nor
  // 16777217, one byte over 16 MiB. The accepted 128-character key stays stored and counts in the
  // collection below.
  struct Case {
    std::string key;
    std::string mime;
    std::size_t size;
    const char* result;
  } cases[] = {
      {std::string(128, 'k'), "image/png", 3, "ok"},
      {std::string(129, 'k'), "image/png", 3, "invalid storage input: invalid drawing image asset key"},
      {"a.b", "image/png", 3, "invalid storage input: invalid drawing image asset key"},
      {"ok", "image/PNG", 3, "invalid storage input: unsupported drawing image MIME type"},
      {"ok", "image/png; q=1", 3, "invalid storage input: unsupported drawing image MIME type"},
      {"ok", "image/png", 0, "invalid storage input: drawing image exceeds allowed size"},
      {"ok", "image/webp", 16 * 1024 * 1024 + 1, "invalid storage input: drawing image exceeds allowed size"},
  };
  for (const auto& c : cases) {
    // Filler bytes are accepted as a PNG, so the save does not check that the data really is an
    // image.
    std::vector<std::uint8_t> data(c.size, 7);
    EXPECT_EQ(message(store->save_drawing_image(c.key, c.mime, data)), c.result) << c.key.size() << c.mime;
  }
  ASSERT_TRUE(store->save_drawing_image(" used ", "image/png", png));
  ASSERT_TRUE(store->save_drawing_image("orphan", "image/jpeg", png));
  // Saving under an existing key replaces the image, type included.
  ASSERT_TRUE(store->save_drawing_image("orphan", "image/webp", png));
  EXPECT_EQ(store->load_drawing_image(" used ")->value().mime_type, "image/png");
  EXPECT_EQ(store->load_drawing_image("orphan")->value().mime_type, "image/webp");
  EXPECT_FALSE(store->load_drawing_image("never")->has_value());

  auto d = line("img", 1, "US:NASDAQ:NVDA");
  d.style.annotation = AnnotationStyle{};
  // The drawing names the trimmed key. Had the image been stored as " used ", it would count as
  // unused and be collected.
  d.style.annotation->asset_key = "used";
  ASSERT_TRUE(store->upsert_drawing(d));
  // The argument is a minimum age in milliseconds: at 600000, ten minutes, images just saved are
  // spared even when no drawing names them. At 0 the age protects nothing, and two of the three
  // stored images go.
  EXPECT_EQ(*store->collect_drawing_images(600000), 0u);  // both are recent
  EXPECT_EQ(*store->collect_drawing_images(0), 2u);        // the orphan and the 128-character key
  EXPECT_TRUE(store->load_drawing_image("used")->has_value());
  EXPECT_FALSE(store->load_drawing_image("orphan")->has_value());
}

}  // namespace
}  // namespace qx::storage
