package com.kolv.vek.client;

/** What the instance natives fill: an instance's configuration and status, and one element
 * of its locks, its server processes' statistics and its connected users. */
public final class Instance {
  private Instance() {}

  /** The instance's configuration. */
  public static final class Config {
    public long maxConnections;
    public long maxLocks;
    public long childTimeout;
    public long minNetBlockSize;
    public long maxNetBlockSize;
    public long minNetObjCount;
    public long maxMemDissolve;
    public long maxBlobSize;
    public long maxMemBlob;
    public long autoCommitFreq;
    public long maxInitFeats;
    public long maxDistinct;
    public long maxStreams;
    public long maxLayers;
    public long shapePointBufSize;
    public long attributeBufSize;
    public long blobBufSize;
    public long maxArraySize;
    public long maxArrayBytes;
    public long maxTimeDiff;
    public long dbmsID;
    public String homePath;
    public String logPath;
    public String tmpPath;
  }

  /** The instance's release, its number of connections and its system node. */
  public static final class Status {
    public long connections;
    public long systemNode;
    public long major;
    public long minor;
    public long bug;
    public String desc;
    public long release;
  }

  /** A layer lock held in the instance. */
  public static final class Locks {
    public long pid;
    public short layerID;
    public long lockType;
  }

  /** The statistics of one server process. */
  public static final class Statistics {
    public long pid;
    public long rCount;
    public long wCount;
    public long opCount;
    public long numLocks;
    public long fbPartial;
    public long fbCount;
    public long fbKBytes;
  }

  /** One connected server process. */
  public static final class Users {
    public long svrpid;
    public long csTime;
    public boolean xdrNeeded;
    public String sysname;
    public String nodename;
    public String username;
  }
}
