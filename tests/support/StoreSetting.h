// Which local store the tests' new files are made on: RECMGR_STORE=lmdb runs the same
// tests on LMDB files (see tests/CMakeLists.txt), otherwise they are SQLite files.
#pragma once

bool OnLmdbStore();
