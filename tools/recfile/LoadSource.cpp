/*
 * Reads records from a file or from standard input through one interface, whatever their format.
 * OpenLoadSource makes sure the input can be rewound, by copying standard input and anything that
 * is no regular file to a temporary file; this lets a caller check all of it, call
 * RewindLoadSource and read it again. NextRecord picks the text or the binary reader by S.Format
 * and maps its outcome to one set of statuses. Both readers share the stream in S.In, so a change
 * of format needs a rewind first.
 */
#include "tools/recfile/LoadSource.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

// Copies In to an anonymous temporary file and returns that, positioned at its start.
std::FILE* Spool(std::FILE* In, const std::string& Name, uint64_t& Size) {
  // The temporary file goes away when it is closed or the program ends normally, so no path here
  // has to delete it.
  std::FILE* Copy = std::tmpfile();
  if (!Copy)
    throw DataError(Name + ": cannot keep a copy of the input to check it before loading: " +
                    std::strerror(errno) + "; set TMPDIR to a directory with room");
  char Buf[65536];
  size_t Got;
  Size = 0;
  while ((Got = std::fread(Buf, 1, sizeof Buf, In)) > 0) {
    if (std::fwrite(Buf, 1, Got, Copy) != Got) {
      // Saved first, because fclose may overwrite errno.
      int Err = errno;
      std::fclose(Copy);
      throw DataError(Name + ": cannot keep a copy of the input to check it before loading: " +
                      std::strerror(Err) + "; set TMPDIR to a directory with room");
    }
    Size += Got;
  }
  // fread answers 0 both at the end and on an error; without this test a broken input would pass
  // for a shorter one.
  if (std::ferror(In)) {
    int Err = errno;
    std::fclose(Copy);
    throw DataError(Name + ": cannot read the input: " + std::strerror(Err));
  }
  std::rewind(Copy);
  return Copy;
}

}  // namespace

void OpenLoadSource(LoadSource& S, const std::string& Path) {
  S.Name = Path;
  std::FILE* In = Path == "-" ? stdin : std::fopen(Path.c_str(), "rb");
  if (!In) {
    int Err = errno;
    std::string Hint = Err == ENOENT   ? "; check the name and the current directory"
                       : Err == EACCES ? "; ask its owner for read access"
                                       : "";
    throw DataError(Path + ": cannot read the input: " + std::strerror(Err) + Hint);
  }
  // Zeroed, so that after a failed fstat the mode is neither a directory nor a regular file and
  // the input is copied.
  struct stat St {};
  // On Linux, fopen for reading succeeds on a directory and only the first read fails, so the case
  // is caught here with a clearer message.
  if (fstat(fileno(In), &St) == 0 && S_ISDIR(St.st_mode)) {
    std::fclose(In);
    throw DataError(Path +
                    ": cannot read the input: it is a directory; give the file of "
                    "records to load");
  }
  // Standard input is copied even when it is redirected from a file, so S.In is never stdin and
  // CloseLoadSource may close it.
  if (In != stdin && S_ISREG(St.st_mode)) {
    S.In = In;
    S.Size = static_cast<uint64_t>(St.st_size);
  } else {
    S.In = Spool(In, Path, S.Size);
    if (In != stdin) std::fclose(In);
  }
  S.Binary.In = S.Text.In = S.In;
}

void CloseLoadSource(LoadSource& S) {
  if (S.In) std::fclose(S.In);
  // Clearing all three pointers leaves no reader with a closed stream and makes a second call
  // harmless.
  S.In = S.Binary.In = S.Text.In = nullptr;
}

void RewindLoadSource(LoadSource& S) {
  // rewind also clears the stream's end and error marks, which NextRecord tests. The readers' own
  // state is reset with it, or offsets and errors of the first pass would carry over.
  std::rewind(S.In);
  S.Binary.Offset = 0;
  S.Binary.Error.clear();
  RewindTextInput(S.Text);
}

SourceStatus NextRecord(LoadSource& S, std::string& Record, std::string& Where, std::string& Why) {
  if (S.Format == InputFormat::Csv || S.Format == InputFormat::Json) {
    TextStatus Got = ReadTextRecord(S.Text, Record);
    Where = "line " + std::to_string(S.Text.Line);
    Why = S.Text.Error;
    // Tested before the reader's own answer, which cannot be relied on once the stream has failed.
    if (std::ferror(S.In)) {
      Why = "cannot read the input: " + std::string(std::strerror(errno));
      return SourceStatus::Broken;
    }
    switch (Got) {
      case TextStatus::Record:
        return SourceStatus::Record;
      case TextStatus::Refused:
        return SourceStatus::Refused;
      case TextStatus::End:
        return SourceStatus::End;
      case TextStatus::Malformed:
        return SourceStatus::Broken;
    }
  }
  // This path has no Refused outcome: what is neither a record nor the end becomes Broken. Where
  // is not written here and keeps what the caller had in it.
  InputStatus Got = ReadRecord(S.Binary, Record);
  if (std::ferror(S.In)) {
    Why = "cannot read the input: " + std::string(std::strerror(errno));
    return SourceStatus::Broken;
  }
  Why = S.Binary.Error;
  return Got == InputStatus::Record ? SourceStatus::Record
         : Got == InputStatus::End  ? SourceStatus::End
                                    : SourceStatus::Broken;
}

uint64_t SourceOffset(const LoadSource& S) {
  // Must choose by the same formats as NextRecord, since only the reader in use moves its offset.
  return S.Format == InputFormat::Csv || S.Format == InputFormat::Json ? S.Text.Offset
                                                                       : S.Binary.Offset;
}

}  // namespace recfile
