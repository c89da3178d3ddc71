#pragma once

// Number of indexed documents: the unique-file counters of the shared and
// the private library index, summed.
int get_total_docs();
