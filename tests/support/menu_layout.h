#pragma once
// Where the server browser puts its text field and its first row in an 800 x 600 window without
// news (window coordinates, origin top-left): the end-to-end test clicks there, and a screen test
// checks that the layout still puts them there.
constexpr int MENU_ADDRESS_X = 300, MENU_ADDRESS_Y = 42;
constexpr int MENU_FIRST_ROW_X = 300, MENU_FIRST_ROW_Y = 93;
