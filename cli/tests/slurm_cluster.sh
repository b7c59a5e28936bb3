# A one-node Slurm cluster of its own, for the Slurm recipe's test and benchmark (sourced):
# munged, slurmctld and slurmd started as root with a configuration in a folder of the caller's
# (their own munge key and socket, free ports, state, spool and logs), so that nothing clashes
# with a system cluster or munge. The caller stops them with stop_slurm_cluster, from a trap
# on EXIT, by the process ids kept in slurm_pids.

slurm_pids=()

stop_slurm_cluster() {
  local pid
  for pid in "${slurm_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${slurm_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  slurm_pids=()
}

# A TCP port on the loopback that nothing listens on.
free_slurm_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

# start_slurm_cluster DIR: starts the daemons with their files in DIR (made 0700), exports
# SLURM_CONF and MUNGE_SOCKET, and returns once the node takes jobs; 1 with a message when a
# daemon does not come up (its log is in DIR).
start_slurm_cluster() {
  local dir=$1 node memory state
  mkdir -p "$dir/state" "$dir/spool"
  chmod 0700 "$dir"
  # munge: a key of this cluster's own, its socket in the folder.
  dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$dir/munge.key"
  export MUNGE_SOCKET=$dir/munge.sock
  munged --foreground --force --key-file="$dir/munge.key" --socket="$MUNGE_SOCKET" \
    --pid-file="$dir/munged.pid" --seed-file="$dir/munge.seed" --log-file="$dir/munged.log" \
    >>"$dir/munged.log" 2>&1 &
  slurm_pids+=($!)
  for _ in $(seq 100); do [ -S "$MUNGE_SOCKET" ] && break; sleep 0.1; done
  [ -S "$MUNGE_SOCKET" ] || { echo "munged did not start" >&2; return 1; }

  node=$(hostname -s)
  memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
  export SLURM_CONF=$dir/slurm.conf
  # Each task takes one processor and no memory of its own (CR_CPU), so the node runs as many
  # tasks at once as it has processors.
  cat > "$SLURM_CONF" <<CONF
ClusterName=culvanetest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_slurm_port)
SlurmdPort=$(free_slurm_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$MUNGE_SOCKET
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
# sbatch --wait polls every 2 s, the interval growing (to 32 s) only while it is below half
# of this age: a short one keeps it from sleeping half a minute past a job's end. An ended job
# is still shown (scontrol show job) for at least this long, longer than the poll's interval.
MinJobAge=4
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
  slurmctld -D -c -f "$SLURM_CONF" >>"$dir/slurmctld.log" 2>&1 &
  slurm_pids+=($!)
  slurmd -D -N "$node" -f "$SLURM_CONF" >>"$dir/slurmd.log" 2>&1 &
  slurm_pids+=($!)
  for _ in $(seq 300); do
    state=$(sinfo -h -N -o '%T' 2>/dev/null || true)
    [ "$state" = idle ] && return 0
    sleep 0.2
  done
  echo "the node did not come up (state: ${state:-none})" >&2
  return 1
}
