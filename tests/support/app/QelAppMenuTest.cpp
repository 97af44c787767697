// Tests of the menu model: installing and putting back main menus, finding items by tag and
// by key equivalent (through submenus), and the key-equivalent labels people see.
#include "support/app/QelAppMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first tag sits on a top-level item and the second inside its submenu, which lets the tests
// tell a lookup at one level from a search of the whole tree.
constexpr int64_t viewTag = 1000, fullScreenTag = 1001;

std::vector<QelMenuItemRef> windowMenus(int *actions)
{
    // The actions keep the raw pointer, so the caller's array needs two elements and must outlive
    // any use of them. Recording counts in element 0, full screen in element 1.
    auto record = QelMenuItem_make("Start Recording", "e", QelMenuModifierCommand | QelMenuModifierOption,
                                   [actions] { actions[0]++; });
    auto fullScreen = QelMenuItem_make("Enter Full Screen", "f", QelMenuModifierCommand, [actions] { actions[1]++; });
    fullScreen->tag = fullScreenTag;
    auto file = QelMenuItem_makeWithSubmenu("File", {record});
    auto view = QelMenuItem_makeWithSubmenu("View", {fullScreen});
    view->tag = viewTag;
    return {file, view};
}

TEST(QelAppMenu, SetMenuItemsInstallsANewMainMenuAndReturnsTheOneBefore)
{
    // The main menu is shared by the whole process, so it is cleared first; otherwise the check
    // that there was no menu before would depend on earlier tests. The hook is set afterwards and
    // does not see this call.
    QelApp_setMenu(nullptr);
    std::vector<QelMenuRef> seenByHook;
    QelApp_setMenuChangedHook([&](const QelMenuRef &menu) { seenByHook.push_back(menu); });

    int actions[2] = {0, 0};
    QelMenuRef before = QelApp_setMenuItems(windowMenus(actions));
    EXPECT_EQ(before, nullptr);
    QelMenuRef installed = QelApp_getMenu();
    ASSERT_NE(installed, nullptr);
    ASSERT_EQ(installed->items.size(), 2u);
    EXPECT_EQ(installed->items[0]->title, "File");
    // The submenu takes its title from the item that was made with it.
    EXPECT_EQ(installed->items[0]->submenu->title, "File");

    QelMenuRef windowMenu = installed;
    QelMenuRef previous = QelApp_setMenuItems({QelMenuItem_makeWithSubmenu("Edit", {})});
    EXPECT_EQ(previous, windowMenu);
    QelApp_setMenu(previous);  // the window resigning main puts the old menu back
    EXPECT_EQ(QelApp_getMenu(), windowMenu);
    // One report for each change since the hook was set: the window's menus, the Edit menu, and
    // the window's menu put back, which is the last at index 2.
    ASSERT_EQ(seenByHook.size(), 3u);
    EXPECT_EQ(seenByHook[2], windowMenu);
    // The hook refers to a local vector, so it has to be removed before the test returns, and
    // before the clearing below would add a fourth report.
    QelApp_setMenuChangedHook(nullptr);
    QelApp_setMenu(nullptr);
    EXPECT_EQ(QelApp_getMenu(), nullptr);
}

TEST(QelAppMenu, FindsItemsByTagInTheMenuAndItsSubmenuAndRetitlesThem)
{
    int actions[2] = {0, 0};
    QelApp_setMenuItems(windowMenus(actions));
    QelMenuItemRef view = QelMenu_findItemWithTag(QelApp_getMenu(), viewTag);
    ASSERT_NE(view, nullptr);
    QelMenuItemRef fullScreen = QelMenu_findItemWithTag(view->submenu, fullScreenTag);
    ASSERT_NE(fullScreen, nullptr);
    // The item found is shared with the installed menu, not a copy, so a new title shows up when
    // the menu is walked again from the top.
    fullScreen->title = "Exit Full Screen";
    EXPECT_EQ(QelApp_getMenu()->items[1]->submenu->items[0]->title, "Exit Full Screen");
    EXPECT_EQ(QelMenu_findItemWithTag(QelApp_getMenu(), fullScreenTag), nullptr)
        << "tags are looked up one level at a time";
    EXPECT_EQ(QelMenu_findItemWithTag(nullptr, viewTag), nullptr);
    QelApp_setMenu(nullptr);
}

TEST(QelAppMenu, KeyEquivalentsMatchExactModifiersThroughSubmenus)
{
    int actions[2] = {0, 0};
    auto menu = std::make_shared<QelMenu>();
    menu->items = windowMenus(actions);
    // A capital letter in an item's key stands for Shift: the cases below expect this item for "s"
    // with Command and Shift, and nothing for "s" with Command alone.
    auto shifted = QelMenuItem_make("Shifted", "S", QelMenuModifierCommand, nullptr);
    auto plain = QelMenuItem_make("Plain", "k", 0, nullptr);
    menu->items.push_back(QelMenuItem_makeWithSubmenu("Edit", {shifted, plain}));

    struct Case
    {
        // This is the key as pressed. Its case does not matter, as "e" and "E" find the same item;
        // Shift has to come through the modifiers.
        const char *key;
        uint32_t modifiers;
        const char *expectedTitle;  // nullptr: no item
    } cases[] = {
        {"e", QelMenuModifierCommand | QelMenuModifierOption, "Start Recording"},
        {"E", QelMenuModifierCommand | QelMenuModifierOption, "Start Recording"},
        {"e", QelMenuModifierCommand, nullptr},
        {"e", QelMenuModifierCommand | QelMenuModifierOption | QelMenuModifierShift, nullptr},
        {"f", QelMenuModifierCommand, "Enter Full Screen"},
        {"f", 0, nullptr},
        {"s", QelMenuModifierCommand | QelMenuModifierShift, "Shifted"},
        {"s", QelMenuModifierCommand, nullptr},
        {"k", 0, "Plain"},
        {"k", 0x1, "Plain"},  // bits that are not modifiers are ignored
        {"x", QelMenuModifierCommand, nullptr},
        {"", QelMenuModifierCommand, nullptr},
    };
    for (const Case &c : cases)
    {
        QelMenuItemRef found = QelMenu_findItemForKeyEquivalent(menu, c.key, c.modifiers);
        if (c.expectedTitle)
        {
            ASSERT_NE(found, nullptr) << c.key << " " << c.modifiers;
            EXPECT_EQ(found->title, c.expectedTitle);
        }
        else
            EXPECT_EQ(found, nullptr) << c.key << " " << c.modifiers;
    }
    // Running the found item's action shows that the match leads to the right callback: the full
    // screen counter moves and the recording one stays at 0.
    QelMenu_findItemForKeyEquivalent(menu, "f", QelMenuModifierCommand)->action();
    EXPECT_EQ(actions[1], 1);
    EXPECT_EQ(actions[0], 0);
}

TEST(QelAppMenu, KeyEquivalentLabelsNameCommandAsCtrl)
{
    struct Case
    {
        // The label shows letters as capitals, and a capital key adds Shift by itself. Command and
        // Control together give a single "Ctrl+", and an empty key gives an empty label even with
        // a modifier.
        const char *key;
        uint32_t modifiers;
        const char *label;
    } cases[] = {
        {"e", QelMenuModifierCommand | QelMenuModifierOption, "Ctrl+Alt+E"},
        {"f", QelMenuModifierCommand, "Ctrl+F"},
        {"S", QelMenuModifierCommand, "Ctrl+Shift+S"},
        {"k", 0, "K"},
        {"", QelMenuModifierCommand, ""},
        {",", QelMenuModifierCommand | QelMenuModifierControl, "Ctrl+,"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QelMenuItem_getKeyEquivalentLabel(*QelMenuItem_make("t", c.key, c.modifiers, nullptr)), c.label)
            << c.key;
}

}  // namespace
