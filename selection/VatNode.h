#pragma once
// The nodes as the VAT change reads them: the tree's one node shape (ShopNode.h).

#include "ShopNode.h"

using VatNode = ShopNode;
