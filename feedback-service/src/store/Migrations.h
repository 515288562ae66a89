#pragma once

#include <vector>

// The schema of both stores as one numbered list of steps. A store applies
// every step above the version recorded in its schema_version table, all in
// one transaction with the records of what it applied, so a database is
// always at exactly one version. Steps are only ever appended: a released
// step never changes.
struct Migration {
    int version;
    const char *description;
    const char *sqlite;
    const char *postgres;
};

namespace Migrations {

const std::vector<Migration> &all();
int latest();

// The bookkeeping table itself, the same for both stores.
extern const char *const kVersionTable;

} // namespace Migrations
