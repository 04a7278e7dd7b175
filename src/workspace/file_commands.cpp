// The file access commands of the files panel and the editor.
#include <nlohmann/json.hpp>

#include "shell/command_groups.hpp"
#include "workspace/file_access.hpp"

namespace brivane {

namespace {

Json entry_json(const FileEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["is_dir"] = e.is_dir;
  return j;
}

Json hit_json(const SearchHit& h) {
  Json j = Json::object();
  j["name"] = h.name;
  j["path"] = h.path;
  j["rel"] = h.rel;
  return j;
}

// Starts from an explicit array so that an empty list is answered as [] and not as null, which is
// what an untouched JSON value would give.
template <class T, class F>
Json array_of(const std::vector<T>& items, F to_json) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

// The handlers capture nothing and look their arguments up by name, so a name in a row's argument
// list and the one its handler asks for must change together.
std::vector<CommandRow> file_commands() {
  using K = ArgKind;
  return {
      {"read_dir", Mode::Sync, {{"path", K::Text}},
       [](App&, const Args& a) {
         auto listing = read_dir(a.text("path"));
         return listing.ok() ? Answer::ok(array_of(listing.value, entry_json)) : Answer::fail(listing.error);
       }},
      {"read_file", Mode::Sync, {{"path", K::Text}},
       [](App&, const Args& a) {
         auto text = read_file(a.text("path"));
         // The text can be up to 32 MiB, so it is moved out of the result.
         return text.ok() ? Answer::ok_string(std::move(text.value)) : Answer::fail(text.error);
       }},
      {"write_file", Mode::Sync, {{"path", K::Text}, {"content", K::Text}},
       [](App&, const Args& a) {
         auto err = write_file(a.text("path"), a.text("content"));
         // write_file returns nothing but an error text, so empty means success here.
         return err.empty() ? Answer::ok() : Answer::fail(err);
       }},
      // A walk of a big tree must not hold the command thread (terminal input goes through it).
      {"search_files", Mode::Blocking, {{"root", K::Text}, {"query", K::Text}, {"limit", K::OptionalCount}},
       [](App&, const Args& a) {
         // search_files never fails, so this row has no failure answer: an unreadable root cannot
         // be told from a search without hits.
         return Answer::ok(array_of(search_files(a.text("root"), a.text("query"), a.optional_number("limit")), hit_json));
       }},
  };
}

}  // namespace brivane
