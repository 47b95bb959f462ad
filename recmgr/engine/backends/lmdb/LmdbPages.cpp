// The checks of an LMDB file's own pages that LMDB leaves out: it trusts its file, and
// a page number, page size or tree depth out of range in a meta page or in the record
// of a sub-database makes it divide by zero or read outside the map. The layout read
// here is that of LMDB's data version 1 (0.9.x on a 64-bit machine), which the magic
// and version at the start of the file name; docs/file-format.md describes what is
// checked and what LMDB still trusts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "recmgr/engine/backends/lmdb/LmdbParts.h"
#include "recmgr/engine/backends/lmdb/LmdbStore.h"

namespace recmgr::engine {
using namespace lmdb;

namespace {

// A page begins with its number (8 bytes), 2 bytes of padding, its flags (2) and the
// bounds of its free space (2 + 2); a meta page goes on with the meta: magic (4),
// version (4), the fixed address (8), the map size (8), the free and the main
// database (48 bytes each), the last page used (8) and the transaction (8).
constexpr std::size_t PageHead = 16, MetaDbs = PageHead + 24, DbSize = 48,
                      MetaLastPage = MetaDbs + 2 * DbSize, MetaEnd = MetaLastPage + 16;
constexpr uint16_t PageIsMeta = 0x08;
constexpr uint64_t NoPage = ~uint64_t{0};
// The deepest tree LMDB's cursors can walk.
constexpr uint16_t MaxDepth = 32;
constexpr unsigned IntegerKey = 0x08, DupSort = 0x04, DupFixed = 0x10;

template <typename T>
T At(const unsigned char* P, std::size_t Off) {
  T V;
  std::memcpy(&V, P + Off, sizeof V);
  return V;
}

// A database record (MDB_db): padding (the page size in the free database's), flags,
// depth, counts of pages and entries, its root. Its root is a page up to LastPage (or
// none, in an empty tree) and its depth one LMDB can walk.
bool DbFits(const unsigned char* Db, uint64_t LastPage) {
  uint16_t Depth = At<uint16_t>(Db, 6);
  uint64_t Entries = At<uint64_t>(Db, 32), Root = At<uint64_t>(Db, 40);
  if (Root == NoPage) return Depth == 0 && Entries == 0;
  return Root >= 2 && Root <= LastPage && Depth >= 1 && Depth <= MaxDepth;
}

int16_t ReadAt(int Fd, unsigned char* B, std::size_t N, uint64_t Off) {
  ssize_t Got = pread(Fd, B, N, static_cast<off_t>(Off));
  if (Got < 0) return StIoError;
  return static_cast<std::size_t>(Got) == N ? StOk : StNotRecordFile;
}

int16_t CheckMetasOnce(int Fd) {
  struct stat St {};
  if (fstat(Fd, &St) != 0) return StIoError;
  uint64_t Size = static_cast<uint64_t>(St.st_size);
  unsigned char M[2][MetaEnd];
  if (int16_t Rc = ReadAt(Fd, M[0], MetaEnd, 0); Rc != StOk) return Rc;
  // LMDB finds the second meta page one page size (the first's) into the file.
  uint32_t PageSize = At<uint32_t>(M[0], MetaDbs);
  if (PageSize < 512 || PageSize > 65536 || (PageSize & (PageSize - 1)) ||
      Size < 2 * uint64_t{PageSize})
    return StNotRecordFile;
  if (int16_t Rc = ReadAt(Fd, M[1], MetaEnd, PageSize); Rc != StOk) return Rc;
  for (uint64_t I = 0; I < 2; ++I) {
    const unsigned char* P = M[I];
    if (At<uint64_t>(P, 0) != I || !(At<uint16_t>(P, 10) & PageIsMeta) ||
        At<uint32_t>(P, PageHead) != format::LmdbMagic ||
        At<uint32_t>(P, PageHead + 4) != format::LmdbVersion ||
        At<uint32_t>(P, MetaDbs) != PageSize)
      return StNotRecordFile;
  }
  // Readers take the meta page of the later transaction (the first of two alike). The
  // other may hold the trees of a commit whose write failed (LMDB then puts back only
  // its last page and transaction): the next commit writes it whole before anyone reads
  // it.
  const unsigned char* P =
      M[At<uint64_t>(M[0], MetaLastPage + 8) < At<uint64_t>(M[1], MetaLastPage + 8)];
  uint64_t LastPage = At<uint64_t>(P, MetaLastPage);
  if (LastPage < 1 || LastPage >= Size / PageSize || !DbFits(P + MetaDbs, LastPage) ||
      !DbFits(P + MetaDbs + DbSize, LastPage) || At<uint16_t>(P, MetaDbs + DbSize + 4) != 0)
    return StNotRecordFile;
  return StOk;
}

// The walk of an LMDB file's trees, by reads of the file (never the map, which faults
// past the file's end): every page reached once, of the kind and depth its parent
// says, its nodes within it, every page number within the file.
constexpr uint16_t Branch = 0x01, Leaf = 0x02, Overflow = 0x04, Leaf2 = 0x20, SubPage = 0x40;
constexpr uint16_t BigData = 0x01, SubData = 0x02, DupData = 0x04;
constexpr std::size_t NodeHead = 8;
enum class Tree { Main, Plain, Integer, Dups, DupValues, Free };

struct Walker {
  int Fd;
  uint32_t PageSize;
  uint64_t LastPage;
  bool Whole;  // every named sub-database, not only meta
  std::vector<bool> Seen;
  int16_t St = StOk;

  bool Bad() {
    if (St == StOk) St = StNotRecordFile;
    return false;
  }
  bool Take(uint64_t Page, uint64_t Count = 1) {
    if (Page < 2 || Count == 0 || Page > LastPage || Count - 1 > LastPage - Page) return Bad();
    for (uint64_t P = Page; P < Page + Count; ++P) {
      if (Seen[P]) return Bad();
      Seen[P] = true;
    }
    return true;
  }
  bool Read(uint64_t Page, std::vector<unsigned char>& B) {
    B.resize(PageSize);
    int16_t Rc = ReadAt(Fd, B.data(), PageSize, Page * PageSize);
    if (Rc != StOk) {
      St = Rc;
      return false;
    }
    return At<uint64_t>(B.data(), 0) == Page || Bad();
  }

  // A database record: walked when whole walks are asked for.
  bool Db(const unsigned char* Rec, Tree Kind) {
    if (!DbFits(Rec, LastPage)) return Bad();
    uint64_t Root = At<uint64_t>(Rec, 40);
    return Root == NoPage || Node(Root, At<uint16_t>(Rec, 6), Kind);
  }

  // The nodes of a leaf or branch page of Size bytes at P (a page of its own or a
  // page of duplicates inside a node).
  bool Nodes(const unsigned char* P, std::size_t Size, bool IsBranch, Tree Kind,
             std::vector<uint64_t>& Children) {
    uint16_t Lower = At<uint16_t>(P, 12), Upper = At<uint16_t>(P, 14);
    if (Lower < PageHead || Lower > Upper || Upper > Size || (Lower - PageHead) % 2) return Bad();
    std::size_t N = (Lower - PageHead) / 2;
    if (At<uint16_t>(P, 10) & Leaf2) {
      std::size_t KeySize = At<uint16_t>(P, 8);
      return (!IsBranch && KeySize > 0 && PageHead + N * KeySize <= Size) || Bad();
    }
    if (IsBranch && N == 0) return Bad();
    for (std::size_t I = 0; I < N; ++I) {
      std::size_t Off = At<uint16_t>(P, PageHead + 2 * I);
      if (Off < Upper || Off + NodeHead > Size) return Bad();
      const unsigned char* Nd = P + Off;
      std::size_t KeySize = At<uint16_t>(Nd, 6), Flags = At<uint16_t>(Nd, 4);
      uint64_t Lo = At<uint16_t>(Nd, 0), Hi = At<uint16_t>(Nd, 2);
      if (Off + NodeHead + KeySize > Size) return Bad();
      bool KeyOk = Kind != Tree::Integer && Kind != Tree::Free ? true
                   : IsBranch && I == 0                        ? KeySize == 0
                                                               : KeySize == 8;
      if (!KeyOk) return Bad();
      if (IsBranch) {
        Children.push_back(Lo | Hi << 16 | uint64_t{static_cast<uint16_t>(Flags)} << 32);
        continue;
      }
      std::size_t DataSize = Lo | Hi << 16;
      const unsigned char* Data = Nd + NodeHead + KeySize;
      std::size_t Room = Size - Off - NodeHead - KeySize;
      if (Flags & ~(BigData | SubData | DupData)) return Bad();
      if (Flags & BigData) {
        if (Flags != BigData || Room < 8 || !BigValue(At<uint64_t>(Data, 0), DataSize))
          return Bad();
        continue;
      }
      if (DataSize > Room) return Bad();
      bool Ok = true;
      if (Flags == SubData)
        Ok = Kind == Tree::Main && DataSize == DbSize && DbFits(Data, LastPage) &&
             (!Walked(Nd + NodeHead, KeySize) || Named(Data));
      else if (Flags == DupData)
        Ok = Kind == Tree::Dups && DupPage(Data, DataSize);
      else if (Flags == (SubData | DupData))
        Ok = Kind == Tree::Dups && DataSize == DbSize && Db(Data, Tree::DupValues);
      else if (Kind == Tree::Free)
        Ok = FreeList(Data, DataSize);
      if (!Ok) return Bad();
    }
    return true;
  }

  // The named sub-databases walked: all of them, or the file's meta alone (a few pages).
  bool Walked(const unsigned char* Name, std::size_t Size) const {
    return Whole || std::string_view(reinterpret_cast<const char*>(Name), Size) == "meta";
  }

  // Duplicates kept inside their node: a page of its own layout, within the node.
  bool DupPage(const unsigned char* P, std::size_t Size) {
    if (Size < PageHead || (At<uint16_t>(P, 10) & (Leaf | SubPage)) != (Leaf | SubPage))
      return Bad();
    std::vector<uint64_t> None;
    return Nodes(P, Size, false, Tree::DupValues, None) || Bad();
  }

  // A named sub-database, by its flags: records by integer position, duplicates or not.
  bool Named(const unsigned char* Rec) {
    uint16_t Flags = At<uint16_t>(Rec, 4);
    Tree Kind = Flags == IntegerKey ? Tree::Integer : Flags & DupSort ? Tree::Dups : Tree::Plain;
    return Db(Rec, Kind);
  }

  bool BigValue(uint64_t Page, std::size_t Size) {
    std::vector<unsigned char> B;
    if (Page < 2 || Page > LastPage || !Read(Page, B)) return false;
    uint32_t Pages = At<uint32_t>(B.data(), 12);
    if ((At<uint16_t>(B.data(), 10) & ~SubPage & 0xFF) != Overflow || !Take(Page, Pages))
      return false;
    return Size <= uint64_t{Pages} * PageSize - PageHead;
  }

  // The free pages' records: a count, then that many page numbers.
  bool FreeList(const unsigned char* Data, std::size_t Size) {
    if (Size < 8 || Size % 8) return false;
    uint64_t N = At<uint64_t>(Data, 0);
    if (N != Size / 8 - 1) return false;
    for (uint64_t I = 1; I <= N; ++I) {
      uint64_t Page = At<uint64_t>(Data, 8 * I);
      if (Page < 2 || Page > LastPage) return false;
    }
    return true;
  }

  bool Node(uint64_t Page, uint16_t Depth, Tree Kind) {
    std::vector<unsigned char> B;
    if (Depth == 0 || !Take(Page) || !Read(Page, B)) return Bad();
    uint16_t Flags = At<uint16_t>(B.data(), 10) & (Branch | Leaf | Overflow | PageIsMeta | Leaf2);
    bool IsBranch = Depth > 1;
    uint16_t Want = IsBranch ? Branch : Kind == Tree::DupValues ? (Leaf | Leaf2) : Leaf;
    // Duplicates of a key without fixed size lie on leaves of the usual layout.
    if (Flags != Want && !(Kind == Tree::DupValues && !IsBranch && Flags == Leaf)) return Bad();
    std::vector<uint64_t> Children;
    if (!Nodes(B.data(), PageSize, IsBranch, Kind, Children)) return Bad();
    for (uint64_t Child : Children)
      if (!Node(Child, static_cast<uint16_t>(Depth - 1), Kind)) return false;
    return true;
  }
};

}  // namespace

int16_t lmdb::CheckLmdbTrees(MDB_txn* Txn, const std::string& Path, bool Whole) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return StIoError;
  int16_t St = CheckLmdbMetas(Fd);
  unsigned char M[MetaEnd], Again[MetaEnd];
  uint32_t PageSize = 0;
  uint64_t Txnid = mdb_txn_id(Txn);
  if (St == StOk) St = ReadAt(Fd, M, MetaEnd, 0);
  if (St == StOk) {
    PageSize = At<uint32_t>(M, MetaDbs);
    // The meta page of this snapshot: the one with its transaction (the other, when the
    // one written last holds a later commit than the snapshot's).
    St = ReadAt(Fd, M, MetaEnd, (Txnid & 1) * PageSize);
    // Read twice alike: not torn by a commit rewriting it just then.
    if (St == StOk) St = ReadAt(Fd, Again, MetaEnd, (Txnid & 1) * PageSize);
  }
  if (St == StOk &&
      (At<uint64_t>(M, MetaLastPage + 8) != Txnid || std::memcmp(M, Again, MetaEnd) != 0))
    St = StFileInUse;
  if (St == StOk) {
    uint64_t LastPage = At<uint64_t>(M, MetaLastPage);
    Walker W{Fd, PageSize, LastPage, Whole, std::vector<bool>(LastPage + 1, false)};
    // The free pages' tree too: a writer takes pages from it (it is small but after a
    // great many deletes).
    if (!W.Db(M + MetaDbs + DbSize, Tree::Main) || !W.Db(M + MetaDbs, Tree::Free))
      St = W.St == StOk ? StNotRecordFile : W.St;
  }
  close(Fd);
  return St;
}

int16_t CheckLmdbMetas(int Fd) {
  // A writer rewrites one meta page at each commit: a read torn by it is read again.
  int16_t St = StOk;
  for (int Try = 0; Try < 3; ++Try) {
    St = CheckMetasOnce(Fd);
    if (St != StNotRecordFile) return St;
    usleep(1000);
  }
  return St;
}

namespace lmdb {

int CheckDbRecord(MDB_txn* Txn, const std::string& Name) {
  MDB_envinfo Info{};
  int Rc = mdb_env_info(mdb_txn_env(Txn), &Info);
  MDB_dbi Main = 0;
  if (Rc == MDB_SUCCESS) Rc = mdb_dbi_open(Txn, nullptr, 0, &Main);
  MDB_val K = Val(Name), V{};
  if (Rc == MDB_SUCCESS) Rc = mdb_get(Txn, Main, &K, &V);
  if (Rc != MDB_SUCCESS) return Rc == MDB_NOTFOUND ? MDB_CORRUPTED : Rc;
  const auto* Db = static_cast<const unsigned char*>(V.mv_data);
  unsigned Flags = V.mv_size == DbSize ? At<uint16_t>(Db, 4) : 0;
  bool FlagsOk = Name == "records" ? Flags == IntegerKey
                 : Name == "meta"  ? Flags == 0
                                   : Flags == 0 || Flags == (DupSort | DupFixed);
  if (V.mv_size != DbSize || !DbFits(Db, Info.me_last_pgno) || !FlagsOk) return MDB_CORRUPTED;
  return MDB_SUCCESS;
}

}  // namespace lmdb
}  // namespace recmgr::engine
