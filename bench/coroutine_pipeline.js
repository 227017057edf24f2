// Coroutine pipeline: a producer, two filters and a consumer chained as generators, each
// stage pulling its next value from the one before it.
function* producer(n) {
  for (let i = 1; i <= n; i++) yield i;
}

// Passes on f(v) for each value v of source that keep(v) accepts.
function* filter(source, keep, f) {
  for (const v of source) if (keep(v)) yield f(v);
}

function consume(source) {
  let count = 0, sum = 0;
  for (const v of source) {
    count++;
    sum = (sum + v) % 1000000007;
  }
  return [count, sum];
}

let totalCount = 0, totalSum = 0;
for (let round = 1; round <= 4; round++) {
  let stage = producer(250000);
  stage = filter(stage, (v) => v % 3 !== 0, (v) => v * 2 + round);
  stage = filter(stage, (v) => v % 5 !== 1, (v) => Math.floor(v / 2));
  const [count, sum] = consume(stage);
  totalCount += count;
  totalSum = (totalSum + sum) % 1000000007;
}
console.log(totalCount, totalSum);
