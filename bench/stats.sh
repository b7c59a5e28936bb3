# The figures the benchmarks print (sourced): a list of numbers separated by spaces on standard
# input to its median or maximum, and the ratio of two numbers to two decimals (0 over 0).
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | sed '/^$/d' | sort -g | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
