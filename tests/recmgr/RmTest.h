// Helpers for the record manager's tests: specifications, and calls through
// RecMgrCall on one position block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "tests/support/ServerScope.h"
#include "tests/support/TempDir.h"

std::string U16(int V);
std::string FileSpecBytes(int RecLen, int PageSize, int Keys, int FileFlags = 0);
std::string KeySpecBytes(int Pos, int Len, int Flags, int Type = 0, int Null = 0);
// The history file's layout: 245-byte records, four string keys.
std::string HistorySpec();

// Create (14) through RecMgrCall with the data buffer holding Spec.
int16_t RmCreate(const std::string& Name, const std::string& Spec, int16_t KeyNum = 0);

// One position block and the calls on it.
struct RmFile {
  std::string Pos = std::string(PosBlockLen, ' ');
  int16_t DataLen = 0;

  int16_t Open(const std::string& Name, int16_t Mode = 0, const std::string& Owner = "");
  int16_t Close();
  // Any call: Data is the caller's area, Len the data length handed over (-1: the
  // area's size); afterwards DataLen holds the data length the call reported.
  int16_t Call(int16_t Op, std::string& Data, std::string& Key, int16_t KeyNum, int Len = -1);
  int16_t Insert(const std::string& Rec, int16_t KeyNum = 0);
  int16_t Update(const std::string& Rec, int16_t KeyNum = 0);
  int16_t Delete();
  // A Get with a key buffer of KeyLen bytes (starting as Key); the record lands in Rec.
  int16_t Get(int16_t Op, int16_t KeyNum, std::string& Key, std::string& Rec, int RecArea = 512);
  int16_t Step(int16_t Op, std::string& Rec, int RecArea = 512);
  uint32_t Position();  // Get Position; 0 when it fails
  int16_t Stat(std::string& Out);
};

// The records along a key, as Get First / Get Next deliver them.
std::vector<std::string> Scan(RmFile& F, int16_t KeyNum, int KeyLen, bool Backward = false);

// A fixed-length record: Text, then zero bytes to Len.
std::string Rec(const std::string& Text, std::size_t Len);

// Every test starts with the record manager loaded and a temporary directory.
// With RECMGR_TEST_BACKEND=server the files without a drive are on the server.
class RmTest : public ::testing::Test {
 protected:
  RmTest() : Dir(true) { RecMgrLoad(); }
  ServerScope Server;
  TempDir Dir;
};
using RmTestLocal = RmTest;  // tests of local files alone (see ServerScope.h)
