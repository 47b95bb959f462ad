// One call to the record manager, replayable on either side: the record manager on
// disk or the reference model. Each side keeps its own position blocks; everything
// else goes to both in identical copies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace model {
struct Call {
  int16_t Op = 0;
  int Handle = -1;  // index of the handle whose position block goes along; -1 a fresh one
  int Spoil = 0;    // 1 blanks, 2 every bit flipped, 3 one byte short, 4 the block at close
  std::string Data;
  int16_t DataLen = 0;
  std::string Key;
  int16_t KeyNum = 0;
  std::string Note;
  int File = -1;  // Create of a layout's file: which one (for the generator)
};

struct Answer {
  int16_t Status = -1;
  std::string Data;
  int16_t DataLen = 0;
  std::string Key;
  bool operator==(const Answer&) const = default;
};

// One record manager and the position blocks it wrote.
struct Side {
  std::function<void()> Install;
  std::vector<std::string> Blocks;
  std::vector<std::string> Closed;

  Answer Run(const Call& C);
};

std::string Describe(const Call& C, std::size_t Max = 40);
std::string Describe(const Answer& A, std::size_t Max = 64);

// The current directory as every run starts in it: a subdirectory in mixed case, and
// drive Q: mapped to the directory itself.
void PrepareDirectory();
Side EngineSide();
Side ModelSide();

// Runs Calls on both sides in a fresh directory; the step where they first differ.
std::optional<std::size_t> FirstDifference(const std::vector<Call>& Calls,
                                           std::vector<Answer>* EngineAnswers = nullptr,
                                           std::vector<Answer>* ModelAnswers = nullptr);
// Leaves out whatever the divergence does not need, within a time budget
// (MODELDIFF_SHRINK_SECONDS, default 20).
std::vector<Call> Shrink(std::vector<Call> Calls);
// The calls up to their first divergence, with both answers to each.
std::string Report(const std::vector<Call>& Calls);
}  // namespace model
