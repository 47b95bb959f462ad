// File Services (operation 90) for programs: what a program that changes record files in
// several steps asks of the record manager about whole files, through RecMgrCall, wherever
// the files lie (a directory, a server drive). The record manager's backend of the name
// does the work: this side knows nothing of how.
//
// Each function takes a DOS name (at most the 255 bytes a key buffer carries: 11 for a
// longer one) and answers a status of the call (0 done); Why receives the record
// manager's words when it is not 0.
#pragma once

#include <cstdint>
#include <string>

namespace recmgr {

// Holds of this program on a file, for as long as it runs or until it lets go. Alone:
// no other program has the file open, nor can open it; waits at most the busy time for
// a holder that is going (85 in use, 12 missing). Writers: no other program writes it
// from now on, as far as the file's backend can tell at this point (a local file only
// once this program has it open); readers read.
int16_t HoldAlone(const std::string& Name, std::string& Why);
int16_t HoldWriters(const std::string& Name, std::string& Why);
int16_t LetGoAlone(const std::string& Name);
// Whether every hold taken where Name lies has lasted without a break (a server's
// session that ended takes its holds along).
bool HeldThroughout(const std::string& Name);
// Gives up every hold where Name lies. A local file's holds go only after the record
// manager closed it: letting go drops this process's locks on the file.
void LetGoAll(const std::string& Name);

// The journal of a change in several steps, kept where Name lies (a file of that name,
// or a row on the server), each write durable before the answer. ReadJournal: 12 when
// there is none.
int16_t WriteJournal(const std::string& Name, const std::string& Body, std::string& Why);
int16_t ReadJournal(const std::string& Name, std::string& Body);
int16_t RemoveJournal(const std::string& Name, std::string& Why);

// What a rename keeps and tells the file from every other where it lies: 12 when there
// is no such file.
int16_t FileIdentity(const std::string& Name, std::string& Id);

}  // namespace recmgr
