// The archive's type table, written out independently of the code under test:
// the expected rows for tests and fuzz targets that check lookups by extension.
#ifndef TEST_SUPPORT_TYPE_TABLE_ROWS_H
#define TEST_SUPPORT_TYPE_TABLE_ROWS_H

#include <cstdint>
#include <utility>

constexpr std::pair<uint32_t, const char *> kTypeTableRows[] = {
    {0x0BD05B27, ".mit"},     {0x0D34474D, ".srst"},       {0x17614AF5, ".g1mx"},  {0x1FDCAA40, ".kidstask"},
    {0x20A6A0BB, ".kidsobjdb"}, {0x27BC54B7, ".rigbin"},   {0x4D0102AC, ".g1em"},  {0x4F16D0EF, ".kts"},
    {0x5153729B, ".mtl"},     {0x54738C76, ".g1co"},       {0x5599AA51, ".kscl"},  {0x563BDEF1, ".g1m"},
    {0x56D8DEDA, ".sid"},     {0x5C3E543C, ".swg"},        {0x6FA91671, ".g1a"},   {0x757347E0, ".bpo"},
    {0x786DCD84, ".g1n"},     {0x79C724C2, ".g1p"},        {0x7BCD279F, ".g1s"},   {0x9CB3A4B6, ".oidex"},
    {0xA027E46B, ".mov"},     {0xA8D88566, ".g1cox"},      {0xAFBEC60C, ".g1t"},   {0xB097D41F, ".g1e"},
    {0xB0A14534, ".sgcbin"},  {0xB1630F51, ".kidsrender"}, {0xBBD39F2D, ".srsa"},  {0xBBF9B49D, ".grp"},
    {0xBE144B78, ".ktid"},    {0xBF6B52C7, ".name"},       {0xD7F47FB1, ".efpl"},  {0xDBCB74A9, ".oid"},
    {0xF20DE437, ".texinfo"},
};

#endif
