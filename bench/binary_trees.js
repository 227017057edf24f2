// Binary trees: builds and drops many complete binary trees (allocation and collection)
// while one long-lived tree stays reachable throughout.
function make(depth) {
  if (depth === 0) return [null, null];
  depth -= 1;
  return [make(depth), make(depth)];
}

function check(tree) {
  const left = tree[0];
  if (left === null) return 1;
  return 1 + check(left) + check(tree[1]);
}

const maxDepth = 15;
console.log("stretch", maxDepth + 1, check(make(maxDepth + 1)));
const longLived = make(maxDepth);
for (let depth = 4; depth <= maxDepth; depth += 2) {
  const iterations = 1 << (maxDepth - depth + 4);
  let sum = 0;
  for (let i = 0; i < iterations; i++) sum += check(make(depth));
  console.log(iterations, depth, sum);
}
console.log("long-lived", maxDepth, check(longLived));
