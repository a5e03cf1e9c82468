#pragma once
// Program entry, start-up, the timed main loop and the chat lists.

// The whole program: start-up, the loop, the exit status.
int main_run(int argc, char** argv);
