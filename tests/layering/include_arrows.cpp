// Reads every #include of the source tree and checks it against the rooms table of
// docs/design.md ("Rooms and their include arrows"): each room may include its own files and
// those of the rooms (or single files) its row names. Prints FILE:LINE for each include
// that goes another way, and for each source in a room the table does not list.
//
// A room is a top-level folder, unless a row's second cell names files (`dir/name.h`, or
// `dir/name.*` for every file of that name): those files form the row's room wherever they
// sit. A line "Floors, top down: `a`, `b`, ..." orders rooms: no row may let a floor
// include one above it, so an include that runs back up is refused by the table.
//
//   include_arrows ROOT DESIGN_MD SDK_HEADER...
//
// SDK_HEADER: the SDK's headers relative to ROOT/include; they form the room "sdk", the other
// headers under include/ the room of their first folder ("include/zel"). Exit 0 when every
// include is allowed, 1 after a violation, 2 when the table cannot be read.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A room's allowed targets: other rooms, and single files by their path from the root.
struct Allowed {
  std::set<std::string> rooms;
  std::set<std::string> files;
};

struct Tree {
  fs::path root;
  std::set<std::string> sdkHeaders;            // relative to include/
  std::map<std::string, Allowed> table;        // by room
  std::map<std::string, std::string> members;  // a named file (or `name.*` stem) to its room
  std::vector<std::string> floors;             // top down
  std::map<std::string, std::string> byName;   // a source's file name to its path, per room
};

std::string Relative(const Tree& tree, const fs::path& path) {
  return fs::relative(path, tree.root).generic_string();
}

// The item of a row (the file itself or `name.*`) that names the file as its room's, if any.
std::map<std::string, std::string>::const_iterator NamingItem(const Tree& tree,
                                                              const std::string& path) {
  auto exact = tree.members.find(path);
  if (exact != tree.members.end()) return exact;
  const size_t slash = path.rfind('/');
  const size_t dot = path.find('.', slash == std::string::npos ? 0 : slash);
  if (dot == std::string::npos) return tree.members.end();
  return tree.members.find(path.substr(0, dot) + ".*");
}

// The room whose row names the file, if one does.
std::optional<std::string> NamedRoomOf(const Tree& tree, const std::string& path) {
  auto item = NamingItem(tree, path);
  if (item == tree.members.end()) return std::nullopt;
  return item->second;
}

std::string RoomOf(const Tree& tree, const std::string& path) {
  if (std::optional<std::string> named = NamedRoomOf(tree, path)) return *named;
  const size_t slash = path.find('/');
  const std::string top = path.substr(0, slash);
  const std::string rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  if (top == "include") {
    if (tree.sdkHeaders.count(rest) != 0) return "sdk";
    return "include/" + rest.substr(0, rest.find('/'));
  }
  if (top == "tests" && rest.find('/') != std::string::npos) {
    return "tests/" + rest.substr(0, rest.find('/'));
  }
  return top;
}

std::vector<std::string> BacktickedItems(const std::string& cell) {
  std::vector<std::string> items;
  static const std::regex item("`([^`]+)`");
  for (std::sregex_iterator it(cell.begin(), cell.end(), item), end; it != end; ++it) {
    items.push_back((*it)[1]);
  }
  return items;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  size_t start = row.find('|');
  while (start != std::string::npos) {
    const size_t next = row.find('|', start + 1);
    if (next == std::string::npos) break;
    cells.push_back(row.substr(start + 1, next - start - 1));
    start = next;
  }
  return cells;
}

// The files a row's second cell names as its room's own (items holding a folder).
void ReadMembers(const std::string& room, const std::string& cell, Tree* tree) {
  for (const std::string& item : BacktickedItems(cell)) {
    if (item.find('/') != std::string::npos) tree->members[item] = room;
  }
}

// The table's rows: | `room` | what it holds | `room`, `room`, `path/file.h` |, and the
// line "Floors, top down: `room`, ...".
bool ReadTable(const fs::path& design, Tree* tree) {
  static const std::string floorsLine = "Floors, top down:";
  std::ifstream in(design);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Rooms and their include arrows";
    if (inSection && line.rfind(floorsLine, 0) == 0) tree->floors = BacktickedItems(line);
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    const std::vector<std::string> cells = Cells(line);
    const std::vector<std::string> rooms =
        cells.empty() ? std::vector<std::string>() : BacktickedItems(cells.front());
    if (cells.size() < 3 || rooms.size() != 1) {
      fprintf(stderr, "%s: a row of the rooms table is not | `room` | ... | targets |: %s\n",
              design.string().c_str(), line.c_str());
      return false;
    }
    ReadMembers(rooms.front(), cells[1], tree);
    Allowed& allowed = tree->table[rooms.front()];
    for (const std::string& target : BacktickedItems(cells.back())) {
      (target.find('.') == std::string::npos ? allowed.rooms : allowed.files).insert(target);
    }
  }
  if (tree->table.empty()) {
    fprintf(stderr, "%s: no rooms table under \"## Rooms and their include arrows\"\n",
            design.string().c_str());
  }
  return !tree->table.empty();
}

// The rows that let a floor include a floor above it (a room or a file of it), printed; their
// count. A floor without a row counts too.
int CheckFloors(const Tree& tree, const std::string& design) {
  int violations = 0;
  for (size_t lower = 0; lower < tree.floors.size(); ++lower) {
    const std::string& room = tree.floors[lower];
    auto row = tree.table.find(room);
    if (row == tree.table.end()) {
      printf("%s: floor %s has no row in the rooms table\n", design.c_str(), room.c_str());
      ++violations;
      continue;
    }
    std::set<std::string> targets = row->second.rooms;
    for (const std::string& file : row->second.files) targets.insert(RoomOf(tree, file));
    for (size_t upper = 0; upper < lower; ++upper) {
      if (targets.count(tree.floors[upper]) == 0) continue;
      printf("%s: the row of %s lets it include %s, a floor above it\n", design.c_str(),
             room.c_str(), tree.floors[upper].c_str());
      ++violations;
    }
  }
  return violations;
}

// The files rows name as their room's that match no source (a rename the table missed), printed;
// their count.
int CheckMembers(const Tree& tree, const std::vector<fs::path>& sources,
                 const std::string& design) {
  std::set<std::string> matched;
  for (const fs::path& source : sources) {
    auto item = NamingItem(tree, Relative(tree, source));
    if (item != tree.members.end()) matched.insert(item->first);
  }
  int missing = 0;
  for (const auto& [name, room] : tree.members) {
    if (matched.count(name) != 0) continue;
    printf("%s: the row of %s names %s, no source of the tree\n", design.c_str(), room.c_str(),
           name.c_str());
    ++missing;
  }
  return missing;
}

bool IsSource(const fs::path& path) {
  static const std::set<std::string> extensions = {".h", ".hpp", ".c", ".cc", ".cpp"};
  const std::string name = path.filename().string();
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".h.in") == 0) return true;
  return extensions.count(path.extension().string()) != 0;
}

// Every source under the root, leaving out build folders and hidden ones.
std::vector<fs::path> Sources(const Tree& tree) {
  std::vector<fs::path> sources;
  for (auto it = fs::recursive_directory_iterator(tree.root);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind('.', 0) == 0 || name == "build")) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && IsSource(it->path())) {
      sources.push_back(it->path());
    }
  }
  std::sort(sources.begin(), sources.end());
  return sources;
}

// Where an include leads, as a path from the root: beside the including file, from the root,
// from include/; a generated header (not in the tree) under a room's folder is that room's;
// a bare name found through a folder's own include path is the file of that name in the
// including room. None when nothing matches.
std::optional<std::string> Resolve(const Tree& tree, const fs::path& from, const std::string& name,
                                   bool quoted) {
  std::vector<fs::path> candidates = {tree.root / name, tree.root / "include" / name};
  if (quoted) candidates.insert(candidates.begin(), from.parent_path() / name);
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate)) return Relative(tree, fs::weakly_canonical(candidate));
  }
  if (!quoted) return std::nullopt;
  const std::string first = name.substr(0, name.find('/'));
  if (name.find('/') != std::string::npos && fs::is_directory(tree.root / first)) return name;
  const std::string room = RoomOf(tree, Relative(tree, from));
  auto found = tree.byName.find(room + ":" + fs::path(name).filename().string());
  if (found != tree.byName.end()) return found->second;
  return std::nullopt;
}

bool AllowedArrow(const Tree& tree, const std::string& fromRoom, const std::string& target) {
  const std::string toRoom = RoomOf(tree, target);
  if (toRoom == fromRoom) return true;
  const Allowed& allowed = tree.table.at(fromRoom);
  return allowed.rooms.count(toRoom) != 0 || allowed.files.count(target) != 0;
}

// The violations of one source file, printed; their count.
int CheckSource(const Tree& tree, const fs::path& source) {
  const std::string path = Relative(tree, source);
  const std::string room = RoomOf(tree, path);
  if (tree.table.count(room) == 0) {
    printf("%s:1: room %s has no row in the rooms table\n", path.c_str(), room.c_str());
    return 1;
  }
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::ifstream in(source);
  std::string line;
  std::smatch match;
  int violations = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!std::regex_search(line, match, include)) continue;
    const bool quoted = match[1] == "\"";
    const std::optional<std::string> target = Resolve(tree, source, match[2], quoted);
    if (!target) {
      if (!quoted) continue;  // a system or library header
      printf("%s:%d: \"%s\" is no file of the tree\n", path.c_str(), number,
             match[2].str().c_str());
      ++violations;
    } else if (!AllowedArrow(tree, room, *target)) {
      printf("%s:%d: %s may not include %s (room %s)\n", path.c_str(), number, room.c_str(),
             target->c_str(), RoomOf(tree, *target).c_str());
      ++violations;
    }
  }
  return violations;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s ROOT DESIGN_MD SDK_HEADER...\n", argv[0]);
    return 2;
  }
  Tree tree;
  tree.root = fs::canonical(argv[1]);
  tree.sdkHeaders.insert(argv + 3, argv + argc);
  if (!ReadTable(argv[2], &tree)) return 2;
  const std::vector<fs::path> sources = Sources(tree);
  for (const fs::path& source : sources) {
    const std::string path = Relative(tree, source);
    tree.byName.emplace(RoomOf(tree, path) + ":" + source.filename().string(), path);
  }
  const std::string design = fs::path(argv[2]).filename().string();
  const int tableFaults = CheckFloors(tree, design) + CheckMembers(tree, sources, design);
  int violations = 0;
  for (const fs::path& source : sources) violations += CheckSource(tree, source);
  if (tableFaults != 0) {
    printf("%d row%s against the floors or the tree\n", tableFaults, tableFaults == 1 ? "" : "s");
  }
  printf("%zu sources read, %d include%s against the rooms table\n", sources.size(), violations,
         violations == 1 ? "" : "s");
  return violations == 0 && tableFaults == 0 ? 0 : 1;
}
