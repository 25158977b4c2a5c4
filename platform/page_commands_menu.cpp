// Menus the page builds (a menu of items, check items, icon items, submenus
// and the toolkit's predefined items), shown as a native popup or as the
// window's menu bar, and icons in the system's status area with their menus.
// An activated item tells the page its id through kMenuEvent; a click on a
// status icon comes through kTrayEvent.
#include "platform/page_commands.h"

#include <algorithm>
#include <functional>
#include <string>

namespace tavro::platform {

namespace {

constexpr std::string_view kMenuKinds[] = {"Menu",  "Submenu", "MenuItem",
                                           "Check", "Icon",    "Predefined"};

// The predefined items this window carries out, with their texts.
struct Predefined {
  std::string_view name;
  std::string_view text;
};
constexpr Predefined kPredefined[] = {
    {"Separator", ""},
    {"Minimize", "Riduci a icona"},
    {"Maximize", "Ingrandisci"},
    {"CloseWindow", "Chiudi finestra"},
    {"About", "Informazioni su Tavro"},
};

// Why the others are not: what they would do is not granted or not there.
std::string predefined_refusal(std::string_view name) {
  const std::string item = "Menu item refused: the predefined item " + std::string(name);
  for (std::string_view editing : {"Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll"}) {
    if (name == editing)
      return item + " is an editing command, which the page does itself: give it a plain item";
  }
  if (name == "Quit") return item + " ends the application, which this window does not grant";
  if (name == "Fullscreen")
    return item + " sets the window to full screen, which this window does not grant";
  for (std::string_view mac : {"Hide", "HideOthers", "ShowAll", "Services", "BringAllToFront"}) {
    if (name == mac) return item + " belongs to macOS's application menu";
  }
  return item + " is unknown";
}

json::Value item_ref(uint32_t rid, const MenuResource& item, bool with_kind = true) {
  json::Value ref = json::Array{};
  ref.push_back(json::Value(rid));
  ref.push_back(json::Value(item.id));
  if (with_kind) ref.push_back(json::Value(item.kind));
  return ref;
}

std::string fresh_id(PageResources& resources) {
  return "tavro-" + std::to_string(++resources.unnamed);
}

Result<MenuResource*> menu_of(CommandHost& host, uint32_t rid) {
  auto* menu = host.resources().find_as<MenuResource>(rid);
  if (!menu)
    return fail("Menu not found: " + std::to_string(rid) + " is no menu or item of the page");
  return menu;
}

// The object named by {rid, kind}; the kind must be what the page made.
Result<std::pair<uint32_t, MenuResource*>> named_item(CommandCall& call) {
  auto rid = rid_argument(call.args);
  if (!rid) return fail(rid.error());
  auto item = menu_of(call.host, *rid);
  if (!item) return fail(item.error());
  if (const json::Value* kind = call.args.get("kind"); kind && !kind->is_null()) {
    const std::string* text = kind->if_string();
    if (!text || *text != (*item)->kind) {
      return fail("Menu item refused: " + std::to_string(*rid) + " is a " + (*item)->kind +
                  (text ? ", not a " + *text : ""));
    }
  }
  return std::pair{*rid, *item};
}

Result<std::pair<uint32_t, MenuResource*>> named_container(CommandCall& call) {
  auto named = named_item(call);
  if (!named) return named;
  if (named->second->kind != "Menu" && named->second->kind != "Submenu")
    return fail("Menu refused: " + std::to_string(named->first) + " is a " + named->second->kind +
                ", which holds no items");
  return named;
}

// Whether `inner` is `outer` or lies inside it.
bool contains(PageResources& resources, uint32_t outer, uint32_t inner) {
  if (outer == inner) return true;
  auto* menu = resources.find_as<MenuResource>(outer);
  if (!menu) return false;
  return std::any_of(menu->items.begin(), menu->items.end(),
                     [&](uint32_t child) { return contains(resources, child, inner); });
}

Result<uint32_t> make_item(CommandHost& host, std::string kind, const json::Value* options);

// An item of `items`: [rid, kind] of one the page made, or the options of a
// new one, whose kind follows from what they hold.
Result<uint32_t> item_from(CommandHost& host, const json::Value& value) {
  if (const json::Array* ref = value.if_array()) {
    auto rid = ref->empty() ? std::nullopt : (*ref)[0].as_u64();
    if (!rid || *rid > UINT32_MAX)
      return fail(bad_argument("items", "[rid, kind] pairs or options").error());
    auto item = menu_of(host, static_cast<uint32_t>(*rid));
    if (!item) return fail(item.error());
    if ((*item)->kind == "Menu")
      return fail(std::string("Menu item refused: a menu is no item of another"));
    return static_cast<uint32_t>(*rid);
  }
  if (!value.is_object())
    return fail(bad_argument("items", "[rid, kind] pairs or options").error());
  std::string kind = value.get("items")     ? "Submenu"
                     : value.get("item")    ? "Predefined"
                     : value.get("checked") ? "Check"
                     : value.get("icon")    ? "Icon"
                                            : "MenuItem";
  return make_item(host, kind, &value);
}

Result<std::vector<uint32_t>> items_from(CommandHost& host, const json::Value* list,
                                         std::optional<uint32_t> into) {
  std::vector<uint32_t> made;
  if (!list || list->is_null()) return made;
  const json::Array* items = list->if_array();
  if (!items) return fail(bad_argument("items", "a list").error());
  for (const auto& value : *items) {
    auto rid = item_from(host, value);
    if (!rid) return fail(rid.error());
    if (into && contains(host.resources(), *rid, *into))
      return fail(std::string("Menu item refused: a menu cannot hold itself"));
    made.push_back(*rid);
  }
  return made;
}

Status read_predefined(const json::Value* item, MenuResource& made) {
  std::string name;
  if (item && item->is_string()) {
    name = *item->if_string();
  } else if (const json::Object* object = item ? item->if_object() : nullptr;
             object && object->size() == 1) {
    name = object->begin()->first;  // {"About": {...}}
  } else {
    return bad_argument("item", "the name of a predefined item");
  }
  for (const auto& known : kPredefined) {
    if (known.name == name) {
      made.predefined = name;
      if (made.text.empty()) made.text = std::string(known.text);
      return {};
    }
  }
  return fail(predefined_refusal(name));
}

Result<uint32_t> make_item(CommandHost& host, std::string kind, const json::Value* options) {
  if (std::find(std::begin(kMenuKinds), std::end(kMenuKinds), kind) == std::end(kMenuKinds))
    return fail("Invalid command arguments: kind " + kind + " is no kind of menu item");
  static const json::Value none = json::Object{};
  const json::Value& given = options && options->is_object() ? *options : none;
  if (options && !options->is_null() && !options->is_object())
    return fail(bad_argument("options", "an object").error());
  MenuResource made;
  made.kind = kind;
  auto id = optional_text_argument(given, "id");
  if (!id) return fail(id.error());
  made.id = id->value_or(fresh_id(host.resources()));
  auto text = optional_text_argument(given, "text");
  if (!text) return fail(text.error());
  made.text = text->value_or("");
  if (given.get("enabled")) {
    auto enabled = bool_argument(given, "enabled");
    if (!enabled) return fail(enabled.error());
    made.enabled = *enabled;
  }
  if (kind == "Check" && given.get("checked")) {
    auto checked = bool_argument(given, "checked");
    if (!checked) return fail(checked.error());
    made.checked = *checked;
  }
  auto accelerator = optional_text_argument(given, "accelerator");
  if (!accelerator) return fail(accelerator.error());
  made.accelerator = accelerator->value_or("");
  if (kind == "Predefined") {
    if (auto read = read_predefined(given.get("item"), made); !read) return fail(read.error());
  }
  if (kind == "Icon") {
    if (const json::Value* icon = given.get("icon"); icon && !icon->is_null()) {
      auto image = image_argument(host, *icon);
      if (!image) return fail(image.error());
      auto rid = host.resources().add(PageResource(std::move(*image)));
      if (!rid) return fail(rid.error());
      made.icon = *rid;
    }
  }
  if (kind == "Menu" || kind == "Submenu") {
    auto items = items_from(host, given.get("items"), std::nullopt);
    if (!items) return fail(items.error());
    made.items = std::move(*items);
  }
  return host.resources().add(PageResource(std::move(made)));
}

CommandAnswer menu_new(CommandCall& call) {
  auto kind = text_argument(call.args, "kind");
  if (!kind) return fail(kind.error());
  auto rid = make_item(call.host, *kind, call.args.get("options"));
  if (!rid) return fail(rid.error());
  return item_ref(*rid, *call.host.resources().find_as<MenuResource>(*rid), false);
}

CommandAnswer answer_after_change(CommandHost& host, json::Value answer = json::Value()) {
  if (auto shown = refresh_window_menu(host); !shown) return fail(shown.error());
  return answer;
}

CommandAnswer menu_add_items(CommandCall& call, std::optional<size_t> at_start) {
  auto container = named_container(call);
  if (!container) return fail(container.error());
  auto items = items_from(call.host, call.args.get("items"), container->first);
  if (!items) return fail(items.error());
  // Items were made: the container's place in the table may have moved.
  MenuResource* menu = call.host.resources().find_as<MenuResource>(container->first);
  size_t position = menu->items.size();
  if (at_start) position = std::min(*at_start, menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<ptrdiff_t>(position), items->begin(),
                     items->end());
  return answer_after_change(call.host);
}

CommandAnswer menu_append(CommandCall& call) { return menu_add_items(call, std::nullopt); }
CommandAnswer menu_prepend(CommandCall& call) { return menu_add_items(call, 0); }

CommandAnswer menu_insert(CommandCall& call) {
  const json::Value* position = call.args.get("position");
  auto at = position ? position->as_u64() : std::nullopt;
  if (!at) return fail(bad_argument("position", "a whole number").error());
  return menu_add_items(call, static_cast<size_t>(*at));
}

CommandAnswer menu_remove(CommandCall& call) {
  auto container = named_container(call);
  if (!container) return fail(container.error());
  const json::Value* item = call.args.get("item");
  const json::Array* ref = item ? item->if_array() : nullptr;
  auto rid = ref && !ref->empty() ? (*ref)[0].as_u64() : std::nullopt;
  if (!rid) return fail(bad_argument("item", "[rid, kind]").error());
  auto& items = container->second->items;
  auto found = std::find(items.begin(), items.end(), static_cast<uint32_t>(*rid));
  if (found == items.end())
    return fail("Menu item not found: " + std::to_string(*rid) + " is not in this menu");
  items.erase(found);
  return answer_after_change(call.host);
}

CommandAnswer menu_remove_at(CommandCall& call) {
  auto container = named_container(call);
  if (!container) return fail(container.error());
  const json::Value* position = call.args.get("position");
  auto at = position ? position->as_u64() : std::nullopt;
  if (!at) return fail(bad_argument("position", "a whole number").error());
  auto& items = container->second->items;
  if (*at >= items.size()) return json::Value();
  const uint32_t rid = items[*at];
  items.erase(items.begin() + static_cast<ptrdiff_t>(*at));
  auto* removed = call.host.resources().find_as<MenuResource>(rid);
  return answer_after_change(call.host, removed ? item_ref(rid, *removed) : json::Value());
}

CommandAnswer menu_items(CommandCall& call) {
  auto container = named_container(call);
  if (!container) return fail(container.error());
  json::Value list = json::Array{};
  for (uint32_t rid : container->second->items) {
    if (auto* item = call.host.resources().find_as<MenuResource>(rid))
      list.push_back(item_ref(rid, *item));
  }
  return list;
}

std::optional<uint32_t> find_by_id(PageResources& resources, const MenuResource& menu,
                                   const std::string& id) {
  for (uint32_t rid : menu.items) {
    auto* item = resources.find_as<MenuResource>(rid);
    if (!item) continue;
    if (item->id == id) return rid;
    if (auto inner = find_by_id(resources, *item, id)) return inner;
  }
  return std::nullopt;
}

CommandAnswer menu_get(CommandCall& call) {
  auto container = named_container(call);
  if (!container) return fail(container.error());
  auto id = text_argument(call.args, "id");
  if (!id) return fail(id.error());
  auto found = find_by_id(call.host.resources(), *container->second, *id);
  if (!found) return json::Value();
  return item_ref(*found, *call.host.resources().find_as<MenuResource>(*found));
}

Result<MenuResource*> with_text(CommandCall& call) {
  auto named = named_item(call);
  if (!named) return fail(named.error());
  if (named->second->kind == "Menu")
    return fail("Menu refused: " + std::to_string(named->first) + " is a menu, which has no text");
  if (named->second->predefined == "Separator")
    return fail("Menu refused: " + std::to_string(named->first) + " is a separator");
  return named->second;
}

CommandAnswer menu_text(CommandCall& call) {
  auto item = with_text(call);
  if (!item) return fail(item.error());
  return json::Value((*item)->text);
}

CommandAnswer menu_set_text(CommandCall& call) {
  auto item = with_text(call);
  if (!item) return fail(item.error());
  auto text = text_argument(call.args, "text");
  if (!text) return fail(text.error());
  (*item)->text = *text;
  return answer_after_change(call.host);
}

CommandAnswer menu_is_enabled(CommandCall& call) {
  auto item = with_text(call);
  if (!item) return fail(item.error());
  return json::Value((*item)->enabled);
}

CommandAnswer menu_set_enabled(CommandCall& call) {
  auto item = with_text(call);
  if (!item) return fail(item.error());
  auto enabled = bool_argument(call.args, "enabled");
  if (!enabled) return fail(enabled.error());
  (*item)->enabled = *enabled;
  return answer_after_change(call.host);
}

Result<MenuResource*> check_item(CommandCall& call) {
  auto named = named_item(call);
  if (!named) return fail(named.error());
  if (named->second->kind != "Check")
    return fail("Menu refused: " + std::to_string(named->first) + " is a " + named->second->kind +
                ", not a check item");
  return named->second;
}

CommandAnswer menu_is_checked(CommandCall& call) {
  auto item = check_item(call);
  if (!item) return fail(item.error());
  return json::Value((*item)->checked);
}

CommandAnswer menu_set_checked(CommandCall& call) {
  auto item = check_item(call);
  if (!item) return fail(item.error());
  auto checked = bool_argument(call.args, "checked");
  if (!checked) return fail(checked.error());
  (*item)->checked = *checked;
  return answer_after_change(call.host);
}

CommandAnswer menu_set_accelerator(CommandCall& call) {
  auto item = with_text(call);
  if (!item) return fail(item.error());
  if ((*item)->kind == "Submenu")
    return fail(std::string("Menu refused: a submenu has no accelerator"));
  auto accelerator = optional_text_argument(call.args, "accelerator");
  if (!accelerator) return fail(accelerator.error());
  (*item)->accelerator = accelerator->value_or("");
  return answer_after_change(call.host);
}

CommandAnswer menu_set_icon(CommandCall& call) {
  auto named = named_item(call);
  if (!named) return fail(named.error());
  if (named->second->kind != "Icon")
    return fail("Menu refused: " + std::to_string(named->first) + " is a " + named->second->kind +
                ", not an icon item");
  const uint32_t rid = named->first;
  const json::Value* icon = call.args.get("icon");
  std::optional<uint32_t> image_rid;
  if (icon && !icon->is_null()) {
    auto image = image_argument(call.host, *icon);
    if (!image) return fail(image.error());
    auto added = call.host.resources().add(PageResource(std::move(*image)));
    if (!added) return fail(added.error());
    image_rid = *added;
  }
  auto* item = call.host.resources().find_as<MenuResource>(rid);
  if (item->icon) call.host.resources().close(*item->icon);
  item->icon = image_rid;
  return answer_after_change(call.host);
}

// At {"Physical": {x, y}} or {"Logical": {x, y}} (or plain {x, y}, taken as
// physical) from the client area's corner; null: at the pointer.
Result<std::optional<platform::PhysicalPosition>> popup_position(CommandCall& call) {
  const json::Value* at = call.args.get("at");
  if (!at || at->is_null()) return std::optional<platform::PhysicalPosition>{};
  double scale = 1;
  const json::Value* point = at;
  if (const json::Value* physical = at->get("Physical")) {
    point = physical;
  } else if (const json::Value* logical = at->get("Logical")) {
    point = logical;
    auto geometry = call.host.geometry();
    if (!geometry) return fail(geometry.error());
    scale = geometry->scale_factor;
  }
  auto x = number_argument(*point, "x");
  auto y = number_argument(*point, "y");
  if (!x || !y) return fail(bad_argument("at", "a position {x, y}").error());
  return std::optional<platform::PhysicalPosition>{platform::PhysicalPosition{
      static_cast<int32_t>(*x * scale), static_cast<int32_t>(*y * scale)}};
}

CommandAnswer menu_popup(CommandCall& call) {
  auto container = named_container(call);
  if (!container) return fail(container.error());
  if (auto label = window_label_argument(call.args, "window"); !label) return fail(label.error());
  auto at = popup_position(call);
  if (!at) return fail(at.error());
  auto entries = native_menu(call.host.resources(), container->first);
  if (!entries) return fail(entries.error());
  CommandHost* host = &call.host;
  if (auto shown = call.host.popup_menu(*entries, *at,
                                        [host](uint32_t rid) { activate_menu_item(*host, rid); });
      !shown) {
    return fail(shown.error());
  }
  return json::Value();
}

CommandAnswer menu_set_as_window_menu(CommandCall& call) {
  auto rid = rid_argument(call.args);
  if (!rid) return fail(rid.error());
  auto menu = menu_of(call.host, *rid);
  if (!menu) return fail(menu.error());
  if ((*menu)->kind != "Menu")
    return fail("Menu refused: " + std::to_string(*rid) + " is a " + (*menu)->kind +
                ", not a menu");
  if (auto label = window_label_argument(call.args, "window"); !label) return fail(label.error());
  PageResources& resources = call.host.resources();
  const std::optional<uint32_t> before = resources.window_menu;
  resources.window_menu = *rid;
  if (auto shown = refresh_window_menu(call.host); !shown) {
    resources.window_menu = before;
    return fail(shown.error());
  }
  if (!before || *before == *rid) return json::Value();
  auto* previous = resources.find_as<MenuResource>(*before);
  return previous ? item_ref(*before, *previous, false) : json::Value();
}

CommandAnswer menu_create_default(CommandCall& call) {
  json::Value options;
  json::Value window_items = json::Array{};
  for (const char* name : {"Minimize", "Maximize", "Separator", "CloseWindow"}) {
    json::Value item;
    item["item"] = name;
    window_items.push_back(std::move(item));
  }
  json::Value window;
  window["text"] = "Finestra";
  window["items"] = std::move(window_items);
  json::Value about;
  about["item"] = "About";
  json::Value help;
  help["text"] = "Aiuto";
  help["items"] = json::Array{};
  help["items"].push_back(std::move(about));
  options["items"] = json::Array{};
  options["items"].push_back(std::move(window));
  options["items"].push_back(std::move(help));
  auto rid = make_item(call.host, "Menu", &options);
  if (!rid) return fail(rid.error());
  return item_ref(*rid, *call.host.resources().find_as<MenuResource>(*rid), false);
}

CommandAnswer menu_macos_only(CommandCall&) {
  return fail(std::string(
      "Command unavailable: the application's Help and Window menus of the menu bar are macOS's; "
      "here a menu goes on the window with set_as_window_menu"));
}

// --- status icon -------------------------------------------------------------------

Result<std::pair<uint32_t, TrayResource*>> named_tray(CommandCall& call) {
  auto rid = rid_argument(call.args);
  if (!rid) return fail(rid.error());
  auto* tray = call.host.resources().find_as<TrayResource>(*rid);
  if (!tray)
    return fail("Tray icon not found: " + std::to_string(*rid) + " is no tray icon of the page");
  return std::pair{*rid, tray};
}

Result<platform::TrayImage> tray_image(CommandHost& host, const json::Value* icon) {
  if (!icon || icon->is_null()) return host.default_icon();
  auto image = image_argument(host, *icon);
  if (!image) return fail(image.error());
  return platform::TrayImage{image->width, image->height, std::move(image->rgba)};
}

Status show_tray_menu(CommandHost& host, TrayResource& tray) {
  std::vector<platform::MenuEntry> entries;
  if (tray.menu) {
    auto native = native_menu(host.resources(), *tray.menu);
    if (!native) return fail(native.error());
    entries = std::move(*native);
  }
  return tray.icon->set_menu(entries, tray.menu_on_left_click);
}

std::string_view click_name(platform::TrayClick click) {
  switch (click) {
    case platform::TrayClick::kLeft:
    case platform::TrayClick::kRight: return "Click";
    case platform::TrayClick::kDouble: return "DoubleClick";
  }
  return "Click";
}

Result<std::optional<uint32_t>> tray_menu_argument(CommandHost& host, const json::Value* menu) {
  if (!menu || menu->is_null()) return std::optional<uint32_t>{};
  const json::Array* ref = menu->if_array();
  auto rid = ref && !ref->empty() ? (*ref)[0].as_u64() : std::nullopt;
  if (!rid || *rid > UINT32_MAX) return fail(bad_argument("menu", "[rid, kind] of a menu").error());
  auto found = menu_of(host, static_cast<uint32_t>(*rid));
  if (!found) return fail(found.error());
  if ((*found)->kind != "Menu" && (*found)->kind != "Submenu")
    return fail(std::string("Tray icon refused: its menu must be a menu or a submenu"));
  return std::optional<uint32_t>{static_cast<uint32_t>(*rid)};
}

CommandAnswer tray_new(CommandCall& call) {
  static const json::Value none = json::Object{};
  const json::Value* given = call.args.get("options");
  const json::Value& options = given && given->is_object() ? *given : none;
  PageResources& resources = call.host.resources();
  auto id = optional_text_argument(options, "id");
  if (!id) return fail(id.error());
  const std::string tray_id = id->value_or(fresh_id(resources));
  for (const auto& [rid, resource] : resources.all()) {
    if (auto* tray = std::get_if<TrayResource>(&resource); tray && tray->id == tray_id)
      return fail("Tray icon refused: the id " + tray_id + " is taken");
  }
  auto image = tray_image(call.host, options.get("icon"));
  if (!image) return fail(image.error());
  auto menu = tray_menu_argument(call.host, options.get("menu"));
  if (!menu) return fail(menu.error());
  bool on_left = true;
  for (const char* name : {"menuOnLeftClick", "showMenuOnLeftClick"}) {
    if (options.get(name)) {
      auto flag = bool_argument(options, name);
      if (!flag) return fail(flag.error());
      on_left = *flag;
    }
  }
  CommandHost* host = &call.host;
  platform::TrayEvents events;
  events.on_click = [host, tray_id](platform::TrayClick click, platform::PhysicalPosition at) {
    json::Value event;
    event["id"] = tray_id;
    event["type"] = std::string(click_name(click));
    event["button"] = click == platform::TrayClick::kRight ? "Right" : "Left";
    event["buttonState"] = "Up";
    event["position"] = position_json(at);
    host->emit(kTrayEvent, json::to_string(event));
  };
  events.on_menu = [host](uint32_t rid) { activate_menu_item(*host, rid); };
  auto icon = call.host.create_tray_icon(*image, std::move(events));
  if (!icon) return fail(icon.error());
  TrayResource tray{tray_id, std::move(*icon), *menu, on_left};
  for (const char* name : {"tooltip", "title"}) {
    auto text = optional_text_argument(options, name);
    if (!text) return fail(text.error());
    if (!*text) continue;
    auto set = std::string_view(name) == "tooltip" ? tray.icon->set_tooltip(**text)
                                                   : tray.icon->set_title(**text);
    if (!set) return fail(set.error());
  }
  if (auto shown = show_tray_menu(call.host, tray); !shown) return fail(shown.error());
  auto rid = resources.add(PageResource(std::move(tray)));
  if (!rid) return fail(rid.error());
  json::Value ref = json::Array{};
  ref.push_back(json::Value(*rid));
  ref.push_back(json::Value(tray_id));
  return ref;
}

std::optional<uint32_t> tray_by_id(PageResources& resources, const std::string& id) {
  for (const auto& [rid, resource] : resources.all()) {
    if (auto* tray = std::get_if<TrayResource>(&resource); tray && tray->id == id) return rid;
  }
  return std::nullopt;
}

CommandAnswer tray_get_by_id(CommandCall& call) {
  auto id = text_argument(call.args, "id");
  if (!id) return fail(id.error());
  auto rid = tray_by_id(call.host.resources(), *id);
  return rid ? json::Value(*rid) : json::Value();
}

CommandAnswer tray_remove_by_id(CommandCall& call) {
  auto id = text_argument(call.args, "id");
  if (!id) return fail(id.error());
  if (auto rid = tray_by_id(call.host.resources(), *id)) call.host.resources().close(*rid);
  return json::Value();
}

CommandAnswer tray_set_icon(CommandCall& call) {
  auto tray = named_tray(call);
  if (!tray) return fail(tray.error());
  auto image = tray_image(call.host, call.args.get("icon"));
  if (!image) return fail(image.error());
  if (auto set = tray->second->icon->set_image(*image); !set) return fail(set.error());
  return json::Value();
}

CommandAnswer tray_set_menu(CommandCall& call) {
  auto tray = named_tray(call);
  if (!tray) return fail(tray.error());
  auto menu = tray_menu_argument(call.host, call.args.get("menu"));
  if (!menu) return fail(menu.error());
  tray->second->menu = *menu;
  if (auto shown = show_tray_menu(call.host, *tray->second); !shown) return fail(shown.error());
  return json::Value();
}

CommandAnswer tray_set_text(CommandCall& call, bool tooltip) {
  auto tray = named_tray(call);
  if (!tray) return fail(tray.error());
  auto text = optional_text_argument(call.args, tooltip ? "tooltip" : "title");
  if (!text) return fail(text.error());
  const std::string value = text->value_or("");
  auto set =
      tooltip ? tray->second->icon->set_tooltip(value) : tray->second->icon->set_title(value);
  if (!set) return fail(set.error());
  return json::Value();
}

CommandAnswer tray_set_tooltip(CommandCall& call) { return tray_set_text(call, true); }
CommandAnswer tray_set_title(CommandCall& call) { return tray_set_text(call, false); }

CommandAnswer tray_set_visible(CommandCall& call) {
  auto tray = named_tray(call);
  if (!tray) return fail(tray.error());
  auto visible = bool_argument(call.args, "visible");
  if (!visible) return fail(visible.error());
  if (auto set = tray->second->icon->set_visible(*visible); !set) return fail(set.error());
  return json::Value();
}

CommandAnswer tray_set_show_menu_on_left_click(CommandCall& call) {
  auto tray = named_tray(call);
  if (!tray) return fail(tray.error());
  auto on_left = bool_argument(call.args, "onLeft");
  if (!on_left) return fail(on_left.error());
  tray->second->menu_on_left_click = *on_left;
  if (auto shown = show_tray_menu(call.host, *tray->second); !shown) return fail(shown.error());
  return json::Value();
}

// Where a status icon keeps its image files is a setting of the Linux
// indicators that read icons from files; this icon hands its pixels over
// directly, so the folder is checked and otherwise not needed.
CommandAnswer tray_set_temp_dir_path(CommandCall& call) {
  auto tray = named_tray(call);
  if (!tray) return fail(tray.error());
  auto path = optional_text_argument(call.args, "path");
  if (!path) return fail(path.error());
  return json::Value();
}

CommandAnswer tray_set_icon_as_template(CommandCall&) {
  return fail(std::string(
      "Command unavailable: a template icon (drawn in the menu bar's colour) is macOS's; here a "
      "tray icon shows as drawn"));
}

// The icon is set; whether it is a template only matters on macOS.
CommandAnswer tray_set_icon_with_as_template(CommandCall& call) { return tray_set_icon(call); }

constexpr CommandRow kRows[] = {
    {"plugin:menu|new", menu_new},
    {"plugin:menu|append", menu_append},
    {"plugin:menu|prepend", menu_prepend},
    {"plugin:menu|insert", menu_insert},
    {"plugin:menu|remove", menu_remove},
    {"plugin:menu|remove_at", menu_remove_at},
    {"plugin:menu|items", menu_items},
    {"plugin:menu|get", menu_get},
    {"plugin:menu|text", menu_text},
    {"plugin:menu|set_text", menu_set_text},
    {"plugin:menu|is_enabled", menu_is_enabled},
    {"plugin:menu|set_enabled", menu_set_enabled},
    {"plugin:menu|is_checked", menu_is_checked},
    {"plugin:menu|set_checked", menu_set_checked},
    {"plugin:menu|set_accelerator", menu_set_accelerator},
    {"plugin:menu|set_icon", menu_set_icon},
    {"plugin:menu|popup", menu_popup},
    {"plugin:menu|set_as_window_menu", menu_set_as_window_menu},
    // On Windows and Linux the application's menu is the window's.
    {"plugin:menu|set_as_app_menu", menu_set_as_window_menu},
    {"plugin:menu|create_default", menu_create_default},
    {"plugin:menu|set_as_help_menu_for_nsapp", menu_macos_only},
    {"plugin:menu|set_as_windows_menu_for_nsapp", menu_macos_only},
    {"plugin:tray|new", tray_new},
    {"plugin:tray|get_by_id", tray_get_by_id},
    {"plugin:tray|remove_by_id", tray_remove_by_id},
    {"plugin:tray|set_icon", tray_set_icon},
    {"plugin:tray|set_menu", tray_set_menu},
    {"plugin:tray|set_tooltip", tray_set_tooltip},
    {"plugin:tray|set_title", tray_set_title},
    {"plugin:tray|set_visible", tray_set_visible},
    {"plugin:tray|set_show_menu_on_left_click", tray_set_show_menu_on_left_click},
    {"plugin:tray|set_temp_dir_path", tray_set_temp_dir_path},
    {"plugin:tray|set_icon_as_template", tray_set_icon_as_template},
    {"plugin:tray|set_icon_with_as_template", tray_set_icon_with_as_template},
};

Status native_entries(PageResources& resources, const MenuResource& menu, int depth,
                      std::vector<platform::MenuEntry>& out) {
  if (depth > 32) return fail(std::string("Menu refused: its submenus nest too deep"));
  for (uint32_t rid : menu.items) {
    auto* item = resources.find_as<MenuResource>(rid);
    if (!item) continue;  // closed by the page: left out
    platform::MenuEntry entry;
    entry.command = rid;
    entry.text = item->text;
    entry.enabled = item->enabled;
    entry.checked = item->checked;
    entry.accelerator = item->accelerator;
    if (item->kind == "Submenu") {
      entry.kind = platform::MenuEntryKind::kSubmenu;
      if (auto inner = native_entries(resources, *item, depth + 1, entry.children); !inner)
        return inner;
    } else if (item->kind == "Check") {
      entry.kind = platform::MenuEntryKind::kCheck;
    } else if (item->predefined == "Separator") {
      entry.kind = platform::MenuEntryKind::kSeparator;
    }
    out.push_back(std::move(entry));
  }
  return {};
}

}  // namespace

std::span<const CommandRow> menu_command_rows() { return kRows; }

Result<std::vector<platform::MenuEntry>> native_menu(PageResources& resources, uint32_t rid) {
  auto* menu = resources.find_as<MenuResource>(rid);
  if (!menu) return fail("Menu not found: " + std::to_string(rid));
  std::vector<platform::MenuEntry> entries;
  if (auto built = native_entries(resources, *menu, 0, entries); !built) return fail(built.error());
  return entries;
}

void activate_menu_item(CommandHost& host, uint32_t rid) {
  auto* item = host.resources().find_as<MenuResource>(rid);
  if (!item) return;
  if (item->kind == "Check") item->checked = !item->checked;
  const std::string predefined = item->predefined;
  json::Value event;
  event["id"] = item->id;
  const std::string payload = json::to_string(event);
  if (predefined == "Minimize") host.minimise_window();
  if (predefined == "Maximize") host.toggle_maximised();
  if (predefined == "CloseWindow") host.close_window();
  if (predefined == "About") {
    (void)host.message({platform::MessageLevel::kInfo, platform::MessageButtons::kOk,
                        "Informazioni su " + host.app().name,
                        host.app().name + " " + host.app().version});
  }
  host.emit(kMenuEvent, payload);
  (void)refresh_window_menu(host);
}

Status refresh_window_menu(CommandHost& host) {
  PageResources& resources = host.resources();
  if (resources.window_menu) {
    auto entries = native_menu(resources, *resources.window_menu);
    if (!entries) return fail(entries.error());
    CommandHost* owner = &host;
    if (auto shown = host.set_window_menu(
            *entries, [owner](uint32_t rid) { activate_menu_item(*owner, rid); });
        !shown) {
      return shown;
    }
  }
  for (const auto& [rid, resource] : resources.all()) {
    if (std::holds_alternative<TrayResource>(resource)) {
      auto* tray = resources.find_as<TrayResource>(rid);
      if (tray->menu) {
        if (auto shown = show_tray_menu(host, *tray); !shown) return shown;
      }
    }
  }
  return {};
}

}  // namespace tavro::platform
