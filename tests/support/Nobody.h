// Running a case as an ordinary user. Permissions bind every user but root, so a test
// that runs as root runs such a case as the user nobody instead of skipping it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// The user and group nobody.
constexpr unsigned NobodyId = 65534;

// In a child process: when it runs as root, it becomes the user nobody (user and group,
// no supplementary groups). False when that fails; true as well when it was no root.
bool DropToNobody();

// Runs Case in a forked child that is the user nobody when the test runs as root (the
// test's own user otherwise). Its exit code is what Case returns; 125 when the child
// could not become nobody, -1 when it did not exit.
int AsNobody(const std::function<int()>& Case);

// Lets nobody enter Dir and list it (its files keep their own permissions).
void OpenToNobody(const std::filesystem::path& Dir);

// A path at which nobody may run Program: Program itself when nobody can reach it there,
// otherwise a copy in a directory of its own (made once, removed when the test program
// ends). A build in a folder that only root may enter runs so too.
std::string ProgramForNobody(const std::string& Program);
