// code_tables.cpp -- the code lengths and tree links shared by the decoder and the encoder
#include "engine/code_tables.h"

namespace kq {

CodeTables codeTables;

}  // namespace kq
