// The menu model and the application's main menu.
// Lock: menuLock guards the main menu and the changed hook; the hook runs outside it.
// Depends on nothing but the standard library.
#include "QelAppMenu.h"

#include <mutex>

namespace {

std::mutex menuLock;  // guards mainMenu, menuChangedHook
// Never freed: a window may still put its menu back while the process exits.
QelMenuRef &mainMenu = *new QelMenuRef;
std::function<void(const QelMenuRef &)> &menuChangedHook = *new std::function<void(const QelMenuRef &)>;

// Bits outside these four are dropped on both sides of a comparison, so other state passed along
// with the held modifiers can't stop a key equivalent from matching.
constexpr uint32_t modifierBits =
    QelMenuModifierShift | QelMenuModifierControl | QelMenuModifierOption | QelMenuModifierCommand;

// The text must be exactly one byte long, so a longer key, or a character that takes several bytes
// in UTF-8, never implies Shift.
bool QelMenu__isUpperAscii(const std::string &key)
{
    return key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z';
}

std::string QelMenu__lowerAscii(std::string key)
{
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return key;
}

// The key and modifiers that press the item: an upper-case letter means Shift is held.
uint32_t QelMenu__requiredModifiers(const QelMenuItem &item)
{
    // "Z" with Command gives 0x100000 | 0x20000 = 0x120000, the same mask as "z" with Command and
    // Shift, so both spellings name one shortcut.
    uint32_t mask = item.modifierMask & modifierBits;
    if (QelMenu__isUpperAscii(item.keyEquivalent))
        mask |= QelMenuModifierShift;
    return mask;
}

// Reading the old menu and storing the new one happen under a single hold of menuLock, so of two
// threads installing at once each gets back the menu it really replaced. A caller that doesn't
// want the old menu passes nullptr as previous.
void QelMenu__install(const QelMenuRef &menu, QelMenuRef *previous)
{
    std::function<void(const QelMenuRef &)> hook;
    {
        std::lock_guard<std::mutex> lock(menuLock);
        if (previous)
            *previous = mainMenu;
        mainMenu = menu;
        // Copied so it can be called after the lock is released: menuLock isn't recursive, and a
        // hook calling QelApp_getMenu while it was held would deadlock.
        hook = menuChangedHook;
    }
    if (hook)
        hook(menu);
}

}  // namespace

QelMenuItemRef QelMenuItem_make(const std::string &title, const std::string &keyEquivalent, uint32_t modifierMask,
                                std::function<void()> action)
{
    auto item = std::make_shared<QelMenuItem>();
    item->title = title;
    item->keyEquivalent = keyEquivalent;
    item->modifierMask = modifierMask;
    item->action = std::move(action);
    return item;
}

QelMenuItemRef QelMenuItem_makeWithSubmenu(const std::string &title, std::vector<QelMenuItemRef> items)
{
    auto item = std::make_shared<QelMenuItem>();
    item->title = title;
    item->modifierMask = 0;
    item->submenu = std::make_shared<QelMenu>();
    item->submenu->title = title;
    item->submenu->items = std::move(items);
    return item;
}

QelMenuItemRef QelMenu_findItemWithTag(const QelMenuRef &menu, int64_t tag)
{
    if (!menu)
        return nullptr;
    // The first match wins. Tag 0 is the default, so looking for 0 finds the first item nobody
    // tagged.
    for (const QelMenuItemRef &item : menu->items)
        if (item && item->tag == tag)
            return item;
    return nullptr;
}

// Searches depth first in menu order: an item's own equivalent is tried before its submenu, and
// the first of several duplicates wins. The recursion has no cycle check, so a submenu must not
// contain itself.
QelMenuItemRef QelMenu_findItemForKeyEquivalent(const QelMenuRef &menu, const std::string &key, uint32_t modifiers)
{
    if (!menu || key.empty())
        return nullptr;
    // Case in the passed key carries no meaning; Shift counts only through modifiers. An item "S"
    // with Command matches "s" with 0x120000 but not with 0x100000.
    std::string wantedKey = QelMenu__lowerAscii(key);
    uint32_t wantedModifiers = modifiers & modifierBits;
    for (const QelMenuItemRef &item : menu->items)
    {
        if (!item)
            continue;
        if (!item->keyEquivalent.empty() && QelMenu__lowerAscii(item->keyEquivalent) == wantedKey &&
            QelMenu__requiredModifiers(*item) == wantedModifiers)
            return item;
        // An item without a submenu passes a null menu, which the recursive call answers with
        // nullptr.
        if (QelMenuItemRef inner = QelMenu_findItemForKeyEquivalent(item->submenu, key, modifiers))
            return inner;
    }
    return nullptr;
}

std::string QelMenuItem_getKeyEquivalentLabel(const QelMenuItem &item)
{
    if (item.keyEquivalent.empty())
        return "";
    uint32_t mask = QelMenu__requiredModifiers(item);
    // Command and Control both land on Ctrl here; name it once.
    std::string label;
    if (mask & (QelMenuModifierCommand | QelMenuModifierControl))
        label += "Ctrl+";
    if (mask & QelMenuModifierOption)
        label += "Alt+";
    if (mask & QelMenuModifierShift)
        label += "Shift+";
    std::string key = item.keyEquivalent;
    // Shift has already been named in the label, so the letter is shown in upper case either way:
    // "e" with Command and Option reads "Ctrl+Alt+E".
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z')
        key[0] = (char)(key[0] - 'a' + 'A');
    return label + key;
}

QelMenuRef QelApp_setMenuItems(const std::vector<QelMenuItemRef> &items)
{
    auto menu = std::make_shared<QelMenu>();
    // Copies the list but shares the items: a later change to an item shows in the menu, while a
    // change to the caller's vector doesn't.
    menu->items = items;
    QelMenuRef previous;
    QelMenu__install(menu, &previous);
    return previous;
}

void QelApp_setMenu(const QelMenuRef &menu)
{
    QelMenu__install(menu, nullptr);
}

QelMenuRef QelApp_getMenu()
{
    std::lock_guard<std::mutex> lock(menuLock);
    // The copy is made under the lock and keeps the menu alive even if another thread installs a
    // different one straight after.
    return mainMenu;
}

void QelApp_setMenuChangedHook(std::function<void(const QelMenuRef &)> hook)
{
    std::lock_guard<std::mutex> lock(menuLock);
    // The new hook isn't called for a menu that is already installed; it first runs at the next
    // install. An empty function switches notification off.
    menuChangedHook = std::move(hook);
}
