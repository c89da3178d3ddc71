#pragma once

// Serves PDF parse requests read from standard input until it ends, writing
// each reply to reply_fd (the private descriptor that standard output was
// moved to). Returns the process exit code.
int pdf_worker_main_loop(int reply_fd);
