/*
 * Reads a shop's hierarchy keys and product sections through q, then builds the pre-order nodes
 * from the same plan whose sections were read.
 */
#include "ShopTree.h"

#include "FDQuery.h"
#include "HierarchyRead.h"

void readShopTree(TFDQuery &q, ShopTree &tree)
{
    const auto nothing = [] {};
    const THierarchyKeyList keys = hierarchy::readHierarchyKeys(q, nothing);
    const TreePlan plan = planTree(keys.sorted(), false);
    hierarchy::readProductSections(q, tree.store, hierarchy::sectionsOfPlan(plan), nothing);
    tree.nodes = selectionNodesOfPlan(plan);
}
