// The application's menus as plain data: menus of items with titles, key equivalents, tags,
// actions and submenus, and the one main menu that windows install while they are main.
// Drawing menus and turning key presses into items belong to the window layer, which watches
// the main menu through a hook. Menus are built and changed on the main thread; the main-menu
// pointer itself is guarded by menuLock, so any thread may ask for it.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Modifier bits of key equivalents. On this platform Command is the Ctrl key and Option the Alt key.
enum : uint32_t
{
    QelMenuModifierShift = 0x20000,
    QelMenuModifierControl = 0x40000,
    QelMenuModifierOption = 0x80000,
    QelMenuModifierCommand = 0x100000,
};

struct QelMenu;
struct QelMenuItem;
using QelMenuRef = std::shared_ptr<QelMenu>;
using QelMenuItemRef = std::shared_ptr<QelMenuItem>;

struct QelMenuItem
{
    std::string title;
    std::string keyEquivalent;  // one character, "" for none; an upper-case letter implies Shift
    uint32_t modifierMask = QelMenuModifierCommand;
    int64_t tag = 0;
    std::function<void()> action;  // none: the item is shown disabled
    QelMenuRef submenu;
};

struct QelMenu
{
    std::string title;
    std::vector<QelMenuItemRef> items;
};

QelMenuItemRef QelMenuItem_make(const std::string &title, const std::string &keyEquivalent, uint32_t modifierMask,
                                std::function<void()> action);
// A top-level item holding a submenu of the same title.
QelMenuItemRef QelMenuItem_makeWithSubmenu(const std::string &title, std::vector<QelMenuItemRef> items);

// The item with the tag among the menu's own items (not its submenus); NULL when none.
QelMenuItemRef QelMenu_findItemWithTag(const QelMenuRef &menu, int64_t tag);

// The item, searched through submenus too, whose key equivalent is the key with exactly the
// modifiers; key is one character as typed without Shift (letters in lower case), modifiers the
// QelMenuModifier bits held. NULL when none.
QelMenuItemRef QelMenu_findItemForKeyEquivalent(const QelMenuRef &menu, const std::string &key, uint32_t modifiers);

// The key equivalent as people read it, e.g. "Ctrl+Alt+E"; "" for none.
std::string QelMenuItem_getKeyEquivalentLabel(const QelMenuItem &item);

// Installs a new main menu holding the items, in order, and returns the main menu installed
// before (NULL when none), which the caller keeps to put back later.
QelMenuRef QelApp_setMenuItems(const std::vector<QelMenuItemRef> &items);
// Installs the menu (NULL: no main menu).
void QelApp_setMenu(const QelMenuRef &menu);
QelMenuRef QelApp_getMenu();

// Called, on the installing thread and outside menuLock, whenever a main menu is installed.
void QelApp_setMenuChangedHook(std::function<void(const QelMenuRef &)> hook);
