/*
 * Fits a shim script into an extension's own folder so that it runs ahead of the extension's code
 * in its worker, background scripts, pages and content scripts. ApplyExtensionShim copies the
 * scripts, writes a loader for the service worker, adjusts the manifest and finally patches the
 * pages. A state file beside the copied scripts records the original worker and version, and that
 * record is what lets later runs start from the extension's own values instead of stacking
 * changes. OriginalExtensionVersion reads the same record.
 */
#include "core/extension_shim.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/ascii.h"
#include "core/files.h"

namespace zelto::core {
namespace {

namespace fs = std::filesystem;

constexpr char kShimJs[] = "tarvok-shim/shim.js";
constexpr char kCsJs[] = "tarvok-shim/cs.js";
constexpr char kLoader[] = "tarvok-sw.js";
constexpr char kScriptTag[] = "<script src=\"/tarvok-shim/shim.js\"></script>";
constexpr std::string_view kShimPathInPages = "/tarvok-shim/shim.js";

// True when `path` already holds exactly `content`; otherwise writes it.
bool WriteIfChanged(const fs::path& path, const std::string& content) {
  std::optional<std::string> current = ReadFile(path.string());
  if (current && *current == content) return true;
  return WriteFileAtomic(path.string(), content);
}

// The test looks at the text, not at path components, so "a..b.js" is refused along with
// "../b.js". An empty name is refused too, which callers use as their sign that no worker is
// named.
bool IsSafeRelative(std::string_view text) {
  return !text.empty() && text.find("..") == std::string_view::npos &&
         text.find('\\') == std::string_view::npos && text.front() != '/';
}

// True when no folder on the way from `root` to `relative` is a symbolic
// link, so a write there stays inside the extension's own folder.
bool NoLinkOnTheWay(const fs::path& root, const fs::path& relative) {
  // The root itself is not examined, only the parts below it. A part that does not exist yet is no
  // link and passes, so this can run before the folders are created.
  fs::path walked = root;
  for (const fs::path& part : relative) {
    walked /= part;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(walked, error))) return false;
  }
  return true;
}

// The XOR comes before the multiplication, which is the FNV-1a order, and the product is meant to
// wrap at 32 bits. The result serves as a short tag for the shim's content.
uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The manifest's first content script is compared with this whole value, so changing a field here
// makes the next run replace the entry in manifests already shimmed.
json::Value ShimContentScript() {
  return json::Value{{"matches", json::Value::array({"<all_urls>"})},
                     {"js", json::Value::array({kCsJs})},
                     {"run_at", "document_start"},
                     {"all_frames", true},
                     {"match_about_blank", true}};
}

// Looks for the script file alone, not for the exact entry, so an entry written earlier with other
// settings is recognised and can be dropped.
bool IsShimContentScript(const json::Value& script) {
  const json::Value* js = json::Get(script, "js");
  if (js == nullptr || !js->is_array()) return false;
  for (const json::Value& file : *js) {
    if (file == kCsJs) return true;
  }
  return false;
}

bool IsPage(const fs::path& path) {
  std::string extension = AsciiLowered(path.extension().string());
  return extension == ".html" || extension == ".htm";
}

// Inserts the script tag into every page of the extension that lacks it.
bool PatchPages(const fs::path& folder) {
  bool ok = true;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code status_error;
    // Links are neither entered nor patched: the shim changes the
    // extension's own files only.
    if (entry.is_symlink(status_error)) continue;
    if (entry.is_directory(status_error)) {
      std::string name = entry.path().filename().string();
      // The shim's own folder and "_metadata" are left out of the walk, so pages inside them stay
      // as they are.
      if (name == kShimFolder || name == "_metadata") it.disable_recursion_pending();
      continue;
    }
    if (!IsPage(entry.path())) continue;
    std::optional<std::string> page = ReadFile(entry.path().string());
    // The shim's path in a page marks it as done, which keeps repeated runs from adding a second
    // tag.
    if (!page || page->find(kShimPathInPages) != std::string::npos) continue;
    page->insert(ScriptTagInsertionPoint(*page), kScriptTag);
    // A failed write is remembered but does not stop the walk, so the remaining pages still get
    // their tag.
    if (!WriteFileAtomic(entry.path().string(), *page)) ok = false;
  }
  return ok;
}

// The shim is named first because both forms run their scripts in the order given. A module worker
// cannot call importScripts, hence the two forms. "./" works because the loader lies in the
// worker's own folder, where the worker's relative addresses also resolve as before.
std::string WorkerLoader(const json::Value& background, const std::string& shim_url,
                         const std::string& worker_file) {
  if (json::Str(background, "type") == "module") {
    return "import \"" + shim_url + "\";\nimport \"./" + worker_file + "\";\n";
  }
  return "importScripts(\"" + shim_url + "\", \"./" + worker_file + "\");\n";
}

}  // namespace

json::Value ReadExtensionJson(const std::string& path) {
  std::optional<std::string> text = ReadFile(path);
  if (!text) return nullptr;
  std::string_view body = *text;
  // The JSON parser is given the text without a UTF-8 byte order mark, which some editors put at
  // the start of a file.
  if (body.size() > 2 && body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return json::Parse(body);
}

std::string ExtensionJsonText(const json::Value& value) {
  // Invalid UTF-8 is written as replacement characters; with the library's default handler the
  // dump would throw.
  return value.dump(2, ' ', false, json::Value::error_handler_t::replace);
}

// Can be run again on the same folder. The manifest is written after the files it refers to, so a
// failure before that point leaves the manifest untouched. A false result from the page step,
// however, can come after the manifest has changed.
bool ApplyExtensionShim(const std::string& extension_folder, const std::string& shim_source) {
  const fs::path folder(extension_folder);
  json::Value manifest = ReadExtensionJson((folder / "manifest.json").string());
  if (!manifest.is_object()) return false;

  const fs::path shim_folder = folder / kShimFolder;
  // The link check has to come before the folder is created, or files could be written through a
  // link to a place outside the extension.
  if (!NoLinkOnTheWay(folder, kShimFolder)) return false;
  std::error_code ignored;
  fs::create_directories(shim_folder, ignored);

  std::string shim_script;
  for (const char* name : {"shim.js", "cs.js"}) {
    std::optional<std::string> script = ReadFile((fs::path(shim_source) / name).string());
    if (!script || !WriteIfChanged(shim_folder / name, *script)) return false;
    if (shim_script.empty() && std::string_view(name) == "shim.js") shim_script = *script;
  }
  // Eight hexadecimal digits and the terminating zero.
  char tag[9];
  const uint32_t tag_value = Fnv1a32(shim_script);
  std::snprintf(tag, sizeof tag, "%08x", tag_value);

  // The old record must be read here, because the same file is overwritten further down.
  const json::Value old_state = ReadExtensionJson((shim_folder / "state.json").string());
  json::Value state = json::Value::object();
  bool changed = false;

  json::Value* background = manifest.contains("background") ? &manifest["background"] : nullptr;
  if (background != nullptr && background->is_object()) {
    std::string worker = json::Str(*background, "service_worker");
    size_t first = worker.find_first_not_of('/');
    // Leading slashes are dropped, so "/js/bg.js" is handled as "js/bg.js" relative to the folder.
    worker = first == std::string::npos ? std::string() : worker.substr(first);
    if (IsSafeRelative(worker)) {
      std::string own_worker = worker;
      // The manifest already names the loader of an earlier run; the
      // extension's own worker is the one recorded then.
      if (fs::path(worker).filename() == kLoader) own_worker = json::Str(old_state, "service_worker");
      std::error_code error;
      // When the worker is not on disk, or a loader is named but no worker was recorded, the
      // manifest's worker entry stays as it is.
      if (IsSafeRelative(own_worker) && fs::exists(folder / own_worker, error)) {
        // For "js/bg.js" the loader is "js/tarvok-sw.js". The tag in the shim's address changes
        // with the shim's content, so a new shim also changes the loader's text.
        const fs::path loader = fs::path(own_worker).parent_path() / kLoader;
        const std::string shim_url = std::string("/") + kShimJs + "?v=" + tag;
        if (!NoLinkOnTheWay(folder, loader.parent_path()) ||
            !WriteIfChanged(folder / loader,
                            WorkerLoader(*background, shim_url,
                                         fs::path(own_worker).filename().string()))) {
          return false;
        }
        state["service_worker"] = own_worker;
        if (loader.generic_string() != worker) {
          (*background)["service_worker"] = loader.generic_string();
          changed = true;
        }
      }
    }

    json::Value* scripts = background->contains("scripts") ? &(*background)["scripts"] : nullptr;
    // Background scripts load in list order, so the shim has to be the first entry.
    if (scripts != nullptr && scripts->is_array() && (scripts->empty() || (*scripts)[0] != kShimJs)) {
      scripts->insert(scripts->begin(), kShimJs);
      changed = true;
    }

    std::string version = json::Str(manifest, "version");
    std::string recorded = json::Str(old_state, "version");
    // Takes off the part an earlier run appended: with "1.2" recorded, "1.2.6" goes back to "1.2",
    // so the parts do not pile up.
    if (!recorded.empty() && version.starts_with(recorded + ".")) version = recorded;
    // Chrome versions have at most four parts of up to 65535 each. A version with four parts has
    // no room and is left alone; otherwise the added part lies between 1 and 65000. A tag value of
    // 130005 turns "1.2" into "1.2.6".
    if (!version.empty() && std::count(version.begin(), version.end(), '.') < 3) {
      std::string extended = version + "." + std::to_string(tag_value % 65000 + 1);
      state["version"] = version;
      if (json::Str(manifest, "version") != extended) {
        manifest["version"] = extended;
        changed = true;
      }
    }
  }

  // The state is saved before the manifest. If the run stops between the two, the manifest still
  // holds the original values and the next run can start over; the other way round, the original
  // worker's name could be lost.
  if (!WriteIfChanged(shim_folder / "state.json", ExtensionJsonText(state))) return false;

  // The index operator adds a null entry when the key is missing; that entry, like any other value
  // that is not a list, becomes an empty list.
  json::Value& content_scripts = manifest["content_scripts"];
  if (!content_scripts.is_array()) content_scripts = json::Value::array();
  const json::Value shim_entry = ShimContentScript();
  // Content scripts of the same stage run in manifest order, so the shim's entry goes first. Older
  // shim entries are dropped and the extension's own entries keep their order.
  if (content_scripts.empty() || content_scripts[0] != shim_entry) {
    json::Value rebuilt = json::Value::array({shim_entry});
    for (const json::Value& script : content_scripts) {
      if (!IsShimContentScript(script)) rebuilt.push_back(script);
    }
    content_scripts = std::move(rebuilt);
    changed = true;
  }

  if (changed && !WriteFileAtomic((folder / "manifest.json").string(), ExtensionJsonText(manifest))) {
    return false;
  }
  return PatchPages(folder);
}

std::string OriginalExtensionVersion(const std::string& extension_folder, const std::string& version) {
  json::Value state =
      ReadExtensionJson((fs::path(extension_folder) / kShimFolder / "state.json").string());
  std::string recorded = json::Str(state, "version");
  // The dot matters: with "1.2" recorded, an extension at "1.20" is not taken for a shimmed "1.2".
  if (!recorded.empty() && version.starts_with(recorded + ".")) return recorded;
  return version;
}

size_t ScriptTagInsertionPoint(const std::string& page) {
  // Lowering ASCII letters keeps the length, so offsets found in this copy hold for `page` as
  // well.
  const std::string lower = AsciiLowered(page);
  // Tried from best to worst place: inside the head, else after the html tag, else after the
  // doctype, which must stay in front to keep the page out of quirks mode. For
  // "<html><head><title>" the result is 12, right behind "<head>".
  for (std::string_view opening : {"<head", "<html", "<!doctype"}) {
    size_t at = lower.find(opening);
    while (at != std::string::npos) {
      size_t after = at + opening.size();
      // The next character must end the tag name, otherwise "<header>" would pass for "<head".
      if (after < lower.size() &&
          (lower[after] == '>' || std::isspace(static_cast<unsigned char>(lower[after])))) {
        break;
      }
      at = lower.find(opening, after);
    }
    if (at == std::string::npos) continue;
    size_t close = lower.find('>', at);
    if (close != std::string::npos) return close + 1;
  }
  // A page with none of these tags gets the script at its very start.
  return 0;
}

}  // namespace zelto::core
