// Trade plans with revisions, their run bookkeeping and coverage log, and plan signals.
#include <cstdio>
#include <limits>

#include "qx/model/plan_signal.hpp"
#include "qx/model/refusals.hpp"
#include "qx/rules/plan_validation.hpp"
#include "store_lock.hpp"

namespace qx::storage {

using sql::Connection;

namespace {

// Coverage rows kept per plan; the run log shows the newest 200 of them.
constexpr std::int64_t kCoverageRowsKept = 1000;

tl::unexpected<StorageError> invalid(Refusal why) {
  return tl::unexpected(StorageError::invalid_input(std::move(why)));
}

// Used both for a save or delete that names an outdated revision and for one whose plan is no
// longer stored; the caller gets the same refusal and has to load the plans again.
Refusal changed_elsewhere() { return refusals::plan_changed_elsewhere(); }

// Writes the state through the checked writer, so a state the writer refuses comes back as a
// serialization error and not as text. save_trade_plan and apply_plan_progress both get the text
// they store from here.
StorageResult<std::string> state_text(const PlanState& state) {
  auto text = json::write_plan_state_json_checked(state);
  if (!text) return tl::unexpected(StorageError::serialization(text.error().message()));
  return std::move(*text);
}

// A plan whose text would not read back (a text that is not UTF-8) is refused: it
// would be skipped by every later load and so vanish.
StorageResult<std::string> plan_text(const TradePlan& plan) {
  auto text = json::write_trade_plan_json_checked(plan);
  if (!text) return tl::unexpected(StorageError::serialization(text.error().message()));
  return std::move(*text);
}

// The presentation fields: changing only these keeps a running plan where it is.
TradePlan with_presentation_of(TradePlan stored, const TradePlan& fresh) {
  // The stored plan takes over just these five fields from the new one, and save_trade_plan then
  // compares the result with the new plan. Equality means nothing else changed. A field added to
  // this list can from then on be edited without resetting the run, even while a plan is in the
  // MANAGING stage.
  stored.name = fresh.name;
  stored.enabled = fresh.enabled;
  stored.thesis = fresh.thesis;
  stored.tags = fresh.tags;
  stored.sound = fresh.sound;
  return stored;
}

// Joins a chain of binds that share one status: once an earlier bind has failed this does nothing,
// so the first error is the one reported. An absent value is bound as NULL explicitly, since a
// cached statement can still carry the value of its previous use.
void bind_opt(sql::Statement& s, int index, const std::optional<std::int64_t>& v, StorageStatus& st) {
  if (!st) return;
  st = v ? s.bind(index, *v) : s.bind_null(index);
}

}  // namespace

// Returns the plans with the highest revision first. A database error ends the whole load, while a
// row whose JSON cannot be read is reported on stderr and left out, so the result can be shorter
// than the table.
StorageResult<std::vector<StoredTradePlan>> Store::load_trade_plans() {
  return locked([&](Connection& c) -> StorageResult<std::vector<StoredTradePlan>> {
    QX_TRY(auto stmt, c.prepare("SELECT revision, plan_json, state_json, progress, review_price_basis, evaluated_ms, "
                                "evaluated_bar FROM trade_plans ORDER BY revision DESC"));
    std::vector<StoredTradePlan> out;
    for (;;) {
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      StoredTradePlan p;
      QX_TRY(p.revision, stmt.int64(0));
      QX_TRY(std::string plan_json, stmt.text(1));
      QX_TRY(std::string state_json, stmt.text(2));
      QX_TRY(p.progress, stmt.int64(3));
      QX_TRY(p.review_price_basis, stmt.boolean(4));
      QX_TRY(p.evaluated_ms, stmt.opt_int64(5));
      QX_TRY(p.evaluated_bar, stmt.opt_int64(6));
      auto plan = json::read_trade_plan_json(plan_json);
      // The state is parsed only if the plan was readable. Otherwise an empty state stands in for
      // it, so that the check below fails on the plan alone and the warning words the plan's
      // error.
      auto state = plan ? json::read_plan_state_json(state_json) : json::ReadResult<PlanState>(PlanState{});
      if (!plan || !state) {
        // One damaged row must not stop every other plan; saving it with a restart
        // replaces it.
        std::fprintf(stderr, "[Orvex] WARN: skipping unreadable trade plan revision %lld: %s\n",
                     static_cast<long long>(p.revision), (!plan ? plan.error() : state.error()).text().c_str());
        continue;
      }
      p.plan = std::move(*plan);
      p.state = std::move(*state);
      out.push_back(std::move(p));
    }
    return out;
  });
}

// Replaces the stored row by deleting it and inserting a new one in one transaction, and returns
// the rowid of the new row as the plan's revision. A changed plan starts with a fresh state; a
// change of presentation fields alone carries the old state over. With restart the old state is
// dropped in either case, but the expected revision must still match.
StorageResult<std::int64_t> Store::save_trade_plan(const TradePlan& plan, std::optional<std::int64_t> expected_revision,
                                                   bool restart) {
  // Validation and the writing of the plan text come before the lock, so a plan refused here never
  // opens a transaction.
  if (auto message = rules::validate_plan(plan)) return invalid(*message);
  QX_TRY(const std::string plan_json, plan_text(plan));
  return locked([&](Connection& c) -> StorageResult<std::int64_t> {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    QX_TRY(auto read, c.prepare_cached("SELECT revision,plan_json,state_json FROM trade_plans WHERE id=?1"));
    QX_CHECK(read->bind_all(plan.id));
    QX_TRY(bool stored, read->step());
    std::int64_t stored_revision = 0;
    std::string stored_plan, stored_state;
    if (stored) {
      QX_TRY(stored_revision, read->int64(0));
      QX_TRY(stored_plan, read->text(1));
      QX_TRY(stored_state, read->text(2));
    }
    // A stored plan needs its exact revision, and a new plan must come without one. With revision
    // 12 stored, 12 passes, while 11 or no revision is refused. If the plan is not stored, a given
    // revision is refused too, since the caller is editing a plan that has been deleted in the
    // meantime.
    if (stored ? (!expected_revision || *expected_revision != stored_revision) : expected_revision.has_value())
      return invalid(changed_elsewhere());

    // These defaults are what gets inserted for a new plan, a restart, or a changed plan that is
    // not in the MANAGING stage. The bookkeeping values are then stored as NULL, so the next
    // heartbeat counts as the first one and logs a START row.
    PlanState state;  // the fresh run state
    std::optional<std::int64_t> evaluated_ms, evaluated_bar, heartbeat_ms;
    std::optional<std::string> feed_phase;
    if (stored) {
      auto old_plan = json::read_trade_plan_json(stored_plan);
      auto old_state = old_plan ? json::read_plan_state_json(stored_state) : json::ReadResult<PlanState>(PlanState{});
      if (!old_plan || !old_state) {
        // A restart replaces whatever is stored, readable or not; anything else needs
        // the stored state and cannot go on.
        if (!restart)
          return tl::unexpected(StorageError::serialization((!old_plan ? old_plan.error() : old_state.error()).text()));
      } else if (!restart) {
        // True when the new plan differs from the stored one in presentation fields at most, an
        // unchanged plan included. The run state and its marks then move to the new row.
        if (with_presentation_of(*old_plan, plan) == plan) {
          state = std::move(*old_state);
          // The marks have to be read before the DELETE below, because they exist only in the row
          // it removes.
          QX_TRY(auto marks, c.prepare_cached("SELECT evaluated_ms,evaluated_bar,heartbeat_ms,feed_phase FROM "
                                              "trade_plans WHERE revision=?1"));
          QX_CHECK(marks->bind_all(stored_revision));
          QX_TRY(bool row, marks->step());
          if (row) {
            QX_TRY(evaluated_ms, marks->opt_int64(0));
            // Switching the plan on or off keeps evaluated_ms but drops the bar mark, the
            // heartbeat and the feed phase. The time spent disabled is therefore not logged as a
            // GAP; the next heartbeat begins again with START.
            if (old_plan->enabled == plan.enabled) {
              QX_TRY(evaluated_bar, marks->opt_int64(1));
              QX_TRY(heartbeat_ms, marks->opt_int64(2));
              QX_TRY(feed_phase, marks->opt_text(3));
            }
          }
        } else if (old_state->stage == PlanStage::MANAGING) {
          // A plan in the MANAGING stage cannot have its other fields changed under its running
          // state. The caller can save presentation changes alone, or ask for a restart, which
          // gives up the state.
          return invalid(refusals::entry_fired());
        }
      }
      // The old row goes before the new one with the same id is inserted. Both happen in the open
      // transaction, so an error on the way to the commit, such as a state that cannot be written,
      // leaves the old plan in place.
      QX_TRY(auto del, c.prepare_cached("DELETE FROM trade_plans WHERE revision=?1"));
      QX_CHECK(del->bind_all(stored_revision));
      QX_CHECK(del->execute());
    }
    QX_TRY(std::string state_json, state_text(state));
    QX_TRY(auto insert, c.prepare_cached("INSERT INTO trade_plans(id,plan_json,state_json,evaluated_ms,evaluated_bar,"
                                         "heartbeat_ms,feed_phase) VALUES (?1,?2,?3,?4,?5,?6,?7)"));
    StorageStatus st = insert->bind(1, plan.id);
    if (st) st = insert->bind(2, plan_json);
    if (st) st = insert->bind(3, state_json);
    bind_opt(*insert, 4, evaluated_ms, st);
    bind_opt(*insert, 5, evaluated_bar, st);
    bind_opt(*insert, 6, heartbeat_ms, st);
    if (st) st = insert->bind(7, feed_phase);
    QX_CHECK(st);
    QX_CHECK(insert->execute());
    // Has to be read straight after the insert, since another insert on this connection would
    // change it. Callers pass this number back as the expected revision, and the progress,
    // heartbeat and coverage operations find the plan by it.
    std::int64_t revision = sqlite3_last_insert_rowid(c.raw());
    QX_CHECK(tx.commit());
    return revision;
  });
}

// Deletes only if both the id and the revision match, so a caller holding an outdated copy cannot
// remove a plan that was saved again since. No matching row is reported as a refusal and not as
// success.
StorageStatus Store::delete_trade_plan(std::string_view id, std::int64_t revision) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM trade_plans WHERE id=?1 AND revision=?2"));
    QX_CHECK(stmt.bind_kept(1, id));
    QX_CHECK(stmt.bind(2, revision));
    QX_TRY(std::int64_t changed, stmt.execute());
    if (changed == 0) return invalid(changed_elsewhere());
    return {};
  });
}

// Stores a new run state together with the signals it produced, in one transaction. The result has
// three forms: an error, an empty optional when the plan moved on since it was loaded, and the
// list of stored signals, which may be empty. Callers must tell the last two apart.
StorageResult<std::optional<std::vector<PlanSignalRecord>>> Store::apply_plan_progress(
    const StoredTradePlan& plan, const PlanState& state, const std::vector<Signal>& signals,
    std::optional<EvaluationMarks> marks) {
  // Every text is written before the lock: a state or signal that would not read back
  // (a number that is not finite) is refused and nothing is stored.
  QX_TRY(std::string state_json, state_text(state));
  std::vector<std::string> signal_texts;
  for (const Signal& s : signals) {
    auto text = json::write_signal_json_checked(s);
    if (!text) return tl::unexpected(StorageError::serialization(text.error().message()));
    signal_texts.push_back(std::move(*text));
  }
  return locked([&](Connection& c) -> StorageResult<std::optional<std::vector<PlanSignalRecord>>> {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // Revision and progress together guard against a lost update. If two evaluations both loaded
    // progress 7, the first raises it to 8 and the second matches no row. The marks never move
    // back: a stored 500 with a new 300 stays 500. SQLite's two-argument max gives NULL when
    // either argument is NULL, so the inner coalesce covers a row without a mark and the outer one
    // keeps the stored mark when none is passed.
    QX_TRY(auto update, c.prepare_cached("UPDATE trade_plans SET state_json=?1, progress=progress+1,\n"
                                  "                evaluated_ms=coalesce(max(coalesce(evaluated_ms,?4),?4),evaluated_ms),\n"
                                  "                evaluated_bar=coalesce(max(coalesce(evaluated_bar,?5),?5),evaluated_bar)\n"
                                  "                WHERE revision=?2 AND progress=?3"));
    StorageStatus st = update->bind(1, state_json);
    if (st) st = update->bind(2, plan.revision);
    if (st) st = update->bind(3, plan.progress);
    bind_opt(*update, 4, marks ? std::optional<std::int64_t>(marks->first) : std::nullopt, st);
    bind_opt(*update, 5, marks ? std::optional<std::int64_t>(marks->second) : std::nullopt, st);
    QX_CHECK(st);
    QX_TRY(std::int64_t changed, update->execute());
    if (changed == 0) return std::optional<std::vector<PlanSignalRecord>>{};  // rolled back on scope exit
    std::vector<PlanSignalRecord> records;
    QX_TRY(auto insert, c.prepare_cached("INSERT INTO plan_signals(signal_json) VALUES (?1)"));
    for (std::size_t i = 0; i < signals.size(); ++i) {
      insert->reset();
      QX_CHECK(insert->bind_all(signal_texts[i]));
      QX_CHECK(insert->execute());
      // The rowid becomes the signal's id, which mark_signal_notified and the paging of
      // list_plan_signals use. The notification starts out absent, matching the column that the
      // insert leaves unset.
      records.push_back(PlanSignalRecord{sqlite3_last_insert_rowid(c.raw()), signals[i], std::nullopt});
    }
    QX_CHECK(tx.commit());
    return std::optional<std::vector<PlanSignalRecord>>(std::move(records));
  });
}

// Moves the marks of several plans forward in one transaction without touching state or progress,
// so a pending apply_plan_progress for the same plan still matches.
StorageStatus Store::advance_plan_evaluation(const std::map<std::int64_t, EvaluationMarks>& marks) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // A row evaluated later than the given time is left alone: with 500 stored, a mark of 300
    // changes nothing, while 500 or 600 is written. The bar takes the larger of both values, so it
    // cannot go back even when the time advances. A revision that no longer exists matches no row
    // and is not an error.
    QX_TRY(auto stmt, c.prepare("UPDATE trade_plans SET evaluated_ms=?2,\n"
                                "                evaluated_bar=max(coalesce(evaluated_bar,?3),?3) WHERE revision=?1 AND "
                                "coalesce(evaluated_ms,0)<=?2"));
    for (const auto& [revision, m] : marks) {
      stmt.reset();
      QX_CHECK(stmt.bind_all(revision, m.first, m.second));
      QX_CHECK(stmt.execute());
    }
    return tx.commit();
  });
}

// Compares this heartbeat with the previous one kept in the plan's row, and logs the start, gaps
// over a minute and changes of feed phase. A heartbeat that shows no such change only updates the
// row. The final DELETE finds the 1001st newest coverage row and removes it with all older ones;
// with 1000 rows or fewer its subquery gives NULL and nothing is removed.
StorageStatus Store::record_plan_heartbeat(std::int64_t revision, std::string_view feed_phase, std::int64_t at_ms) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // Every statement here comes from the connection's cache: heartbeats arrive for
    // every running plan every few seconds.
    QX_TRY(auto read, c.prepare_cached("SELECT id,heartbeat_ms,feed_phase,\n"
                                       "                (json_extract(plan_json,'$.evaluationMode')='ON_TICK' OR "
                                       "json_extract(state_json,'$.stage')='MANAGING') FROM trade_plans WHERE "
                                       "revision=?1 AND json_extract(state_json,'$.stage')!='COMPLETED' "));
    QX_CHECK(read->bind_all(revision));
    QX_TRY(bool row, read->step());
    // No row means the revision has been replaced or deleted, or the plan is COMPLETED. A late
    // heartbeat for it is dropped quietly.
    if (!row) return {};
    QX_TRY(std::string plan_id, read->text(0));
    QX_TRY(std::optional<std::int64_t> last, read->opt_int64(1));
    QX_TRY(std::optional<std::string> last_phase, read->opt_text(2));
    // True for a plan evaluated ON_TICK or one in the MANAGING stage. For these a gap is also
    // logged as INDETERMINATE.
    QX_TRY(bool live, read->boolean(3));

    // Runs one cached statement with its values, and despite its name also the UPDATE and DELETE
    // below. The arguments are held by value, so they stay alive until the statement has been
    // executed.
    auto insert = [&](std::string_view sql, auto... args) -> StorageStatus {
      QX_TRY(auto s, c.prepare_cached(sql));
      QX_CHECK(s->bind_all(args...));
      QX_CHECK(s->execute());
      return {};
    };
    if (last) {
      // A heartbeat older than the stored one is ignored, so the stored time never goes back. An
      // equal time goes on and can still record a change of phase.
      if (at_ms < *last) return {};
      // Widened: times far apart must not overflow the difference.
      bool gap = static_cast<__int128>(at_ms) - *last > 60000;
      if (gap) {
        QX_CHECK(insert("INSERT INTO plan_coverage(plan_id,at_ms,since_ms,phase) VALUES(?1,?2,?3,'GAP')", plan_id, at_ms,
                        *last));
        if (live)
          QX_CHECK(insert("INSERT OR IGNORE INTO plan_coverage(plan_id,at_ms,since_ms,phase) VALUES(?1,?2,?3,'INDETERMINATE')",
                          plan_id, at_ms, *last));
      }
    } else {
      QX_CHECK(insert("INSERT INTO plan_coverage(plan_id,at_ms,phase) VALUES(?1,?2,'START')", plan_id, at_ms));
    }

    // Stays empty while the phase is unchanged, and then no phase row is written. The first
    // heartbeat of a run has no earlier phase and logs the phase as it came.
    std::optional<std::string> phase_row;
    if (!last_phase) {
      phase_row = std::string(feed_phase);
    } else if (*last_phase != feed_phase) {
      if (feed_phase == "LIVE" && (*last_phase == "STALE" || *last_phase == "WAITING")) {
        // A return to LIVE is a recovery only if the plan's coverage log shows that the feed was
        // there before. WAITING followed by the first LIVE therefore logs LIVE, whereas LIVE,
        // WAITING, LIVE logs LIVE, LOST, RECOVERED.
        QX_TRY(auto seen, c.prepare_cached("SELECT EXISTS(SELECT 1 FROM plan_coverage WHERE plan_id=?1 AND phase IN "
                                           "('LIVE','CLOSED','RECOVERED'))"));
        QX_CHECK(seen->bind_all(plan_id));
        QX_TRY(bool any, seen->step());
        bool recovered = false;
        if (any) {
          QX_TRY(recovered, seen->boolean(0));
        }
        phase_row = recovered ? "RECOVERED" : "LIVE";
      } else if (feed_phase == "WAITING" && (*last_phase == "LIVE" || *last_phase == "CLOSED")) {
        phase_row = "LOST";
      } else {
        phase_row = std::string(feed_phase);
      }
    }
    if (phase_row)
      QX_CHECK(insert("INSERT INTO plan_coverage(plan_id,at_ms,phase) VALUES(?1,?2,?3)", plan_id, at_ms, *phase_row));
    // The row keeps the phase as it was passed in, not the LOST or RECOVERED written to the log,
    // because the next heartbeat compares raw phases.
    QX_CHECK(insert("UPDATE trade_plans SET heartbeat_ms=?2,feed_phase=?3 WHERE revision=?1", revision, at_ms,
                    std::string(feed_phase)));
    // A plan watched for months would grow its coverage without end, and the run log
    // reads only the newest rows: keep a bounded tail per plan.
    if (phase_row || !last || static_cast<__int128>(at_ms) - *last > 60000)
      QX_CHECK(insert("DELETE FROM plan_coverage WHERE plan_id=?1 AND id<=(SELECT id FROM plan_coverage WHERE "
                      "plan_id=?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)",
                      plan_id, kCoverageRowsKept));
    return tx.commit();
  });
}

StorageStatus Store::record_incomplete_coverage(std::int64_t revision, std::int64_t since_ms, std::int64_t at_ms) {
  return locked([&](Connection& c) -> StorageStatus {
    // Selecting from trade_plans turns the revision into the plan's id and inserts nothing if that
    // revision is gone. The NOT EXISTS makes a repeated call with the same two times add no second
    // row.
    QX_TRY(auto stmt, c.prepare("INSERT INTO plan_coverage(plan_id,at_ms,since_ms,phase)\n"
                                "            SELECT p.id,?2,?3,'INCOMPLETE' FROM trade_plans p WHERE revision=?1\n"
                                "            AND NOT EXISTS(SELECT 1 FROM plan_coverage c WHERE c.plan_id=p.id AND "
                                "c.phase='INCOMPLETE'\n"
                                "                AND c.at_ms=?2 AND c.since_ms=?3)"));
    // The order differs from the method's parameters: the statement takes at_ms as ?2 and since_ms
    // as ?3.
    QX_CHECK(stmt.bind_all(revision, at_ms, since_ms));
    QX_CHECK(stmt.execute());
    return {};
  });
}

// Like the INCOMPLETE record, this does nothing for a revision that is gone. A row that would
// break a uniqueness constraint is skipped by OR IGNORE and does not fail the call.
StorageStatus Store::record_indeterminate_coverage(const StoredTradePlan& plan, std::int64_t since_ms,
                                                   std::int64_t at_ms) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("INSERT OR IGNORE INTO plan_coverage(plan_id,at_ms,since_ms,phase)\n"
                                "            SELECT id,?2,?3,'INDETERMINATE' FROM trade_plans WHERE revision=?1"));
    QX_CHECK(stmt.bind_all(plan.revision, at_ms, since_ms));
    QX_CHECK(stmt.execute());
    return {};
  });
}

// Newest means last inserted, as the order is by id and not by time. A plan without coverage gives
// an empty list.
StorageResult<std::vector<PlanCoverageEntry>> Store::list_plan_coverage(std::string_view plan_id) {
  return locked([&](Connection& c) -> StorageResult<std::vector<PlanCoverageEntry>> {
    QX_TRY(auto stmt,
           c.prepare("SELECT at_ms,since_ms,phase FROM plan_coverage WHERE plan_id=?1 ORDER BY id DESC LIMIT 200"));
    QX_CHECK(stmt.bind_kept(1, plan_id));
    std::vector<PlanCoverageEntry> out;
    for (;;) {
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      PlanCoverageEntry e;
      QX_TRY(e.at, stmt.int64(0));
      QX_TRY(e.since, stmt.opt_int64(1));
      QX_TRY(e.phase, stmt.text(2));
      out.push_back(std::move(e));
    }
    return out;
  });
}

// Pages backwards through the signals: `before` is exclusive, so passing the smallest id of one
// page gives the next. A page shorter than the limit in force means that no older rows are left.
StorageResult<std::vector<PlanSignalRecord>> Store::list_plan_signals(std::optional<std::string_view> plan_id,
                                                                      std::optional<std::int64_t> before,
                                                                      std::uint64_t limit) {
  std::int64_t bound = before.value_or(std::numeric_limits<std::int64_t>::max());
  // The page size is kept within 1 to 200: 0 becomes 1 and 500 becomes 200.
  std::size_t page = limit == 0 ? 1 : (limit > 200 ? 200 : static_cast<std::size_t>(limit));
  return locked([&](Connection& c) -> StorageResult<std::vector<PlanSignalRecord>> {
    // No LIMIT: rows are stepped newest first until the page holds `page` readable
    // signals, so skipped rows never end a page early while older signals exist. (The
    // plan index on json_extract keeps text that is not JSON out of the table.)
    QX_TRY(auto stmt, c.prepare("SELECT id,signal_json,notification FROM plan_signals WHERE id < ?1 AND (?2 IS NULL OR "
                                "json_extract(signal_json,'$.planId')=?2) ORDER BY id DESC"));
    QX_CHECK(stmt.bind(1, bound));
    // A NULL here switches the plan filter off through the `?2 IS NULL` test, which is how
    // list_all_plan_signals gets the signals of all plans.
    QX_CHECK(plan_id ? stmt.bind_kept(2, *plan_id) : stmt.bind_null(2));
    std::vector<PlanSignalRecord> out;
    while (out.size() < page) {
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      PlanSignalRecord r;
      QX_TRY(r.id, stmt.int64(0));
      QX_TRY(std::string text, stmt.text(1));
      QX_TRY(r.notification, stmt.opt_text(2));
      auto signal = json::read_signal_json(text);
      if (!signal) {
        // One damaged row must not hide every signal of the page.
        std::fprintf(stderr, "[Orvex] WARN: skipping unreadable plan signal %lld: %s\n", static_cast<long long>(r.id),
                     signal.error().text().c_str());
        continue;
      }
      r.signal = std::move(*signal);
      out.push_back(std::move(r));
    }
    return out;
  });
}

StorageResult<std::vector<PlanSignalRecord>> Store::list_all_plan_signals(std::optional<std::int64_t> before,
                                                                          std::uint64_t limit) {
  return list_plan_signals(std::nullopt, before, limit);
}

// Records the outcome as text, \"FAILED \" with the failure or SUBMITTED with the channel if one
// is given. The first outcome stands: a later call for the same signal, or one for an unknown id,
// changes nothing and still succeeds.
StorageStatus Store::mark_signal_notified(std::int64_t id, const NotificationOutcome& outcome) {
  std::string text = !outcome.submitted    ? "FAILED " + outcome.failure
                     : outcome.via.empty() ? std::string("SUBMITTED")
                                           : "SUBMITTED " + outcome.via;
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("UPDATE plan_signals SET notification=?2 WHERE id=?1 AND notification IS NULL"));
    QX_CHECK(stmt.bind_all(id, text));
    QX_CHECK(stmt.execute());
    return {};
  });
}

}  // namespace qx::storage
